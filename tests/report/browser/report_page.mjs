// The HTML report in headless Chromium: loads without errors or network, every chart drawn,
// tooltips and sorting work; a screenshot for the README and CI. The tile heatmap is painted, says
// how many tiles a row is and names them on hover; dragging across the timeline or typing a range
// zooms both, and Reset shows everything again. Then a run compared with its baseline: the
// comparison comes first, its bars are drawn both ways and its table sorts.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { driver, fail, openBrowser, workDir } from './browser.mjs';

const charts = ['chart-kinds', 'chart-phase-timeline', 'chart-exchange-roles'];
// The first section's tables, each with a share bar drawn in every row.
const shareTables = ['findings-table', 'kinds-table', 'kernels-table'];

async function check(page, problems, file) {
  const started = performance.now();
  await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
  const loadMs = performance.now() - started;
  for (const id of charts) {
    const drawn = await page.evaluate((id) => {
      const shapes = [...document.querySelectorAll(`#${id} svg rect`)];
      return shapes.filter((shape) => {
        const box = shape.getBoundingClientRect();
        return box.width > 0 && box.height > 0;
      }).length;
    }, id);
    if (drawn === 0) fail(`${path.basename(file)}: chart #${id} has no drawn elements`);
    console.log(`  #${id}: ${drawn} shapes`);
  }
  for (const id of shareTables) {
    const rows = await page.evaluate((id) => [...document.querySelectorAll(`#${id} tbody tr`)].map((row) => {
      const bar = row.querySelector('td.share .bar span');
      return bar ? bar.getBoundingClientRect().width : -1;
    }), id);
    if (rows.length === 0) fail(`${path.basename(file)}: table #${id} has no rows`);
    if (rows.some((width) => width < 0)) fail(`${path.basename(file)}: a row of #${id} has no share bar`);
    if (!rows.some((width) => width > 0)) fail(`${path.basename(file)}: no share bar of #${id} is drawn`);
    console.log(`  #${id}: ${rows.length} rows`);
  }
  // The heatmap is painted: some of its pixels have the colour of work.
  const painted = await page.evaluate(() => {
    const canvas = document.querySelector('#chart-tile-heatmap canvas');
    if (!canvas || canvas.width === 0) return 0;
    const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let blue = 0;
    for (let i = 0; i < px.length; i += 4) blue += px[i + 2] > px[i] + 20;  // the scale is blue, the rest grey
    return blue;
  });
  if (painted === 0) fail(`${path.basename(file)}: the tile heatmap is not painted`);
  console.log(`  #chart-tile-heatmap: ${painted} pixels of work`);
  if (problems.length > 0) fail(`${path.basename(file)}:\n  ${problems.join('\n  ')}`);
  return loadMs;
}

// Hovering the heatmap names the tiles of a row, the phase and the share.
async function hoverHeatmap(page, tiles) {
  const canvas = await page.$('#chart-tile-heatmap canvas');
  await canvas.scrollIntoViewIfNeeded();
  const box = await canvas.boundingBox();
  for (let i = 1; i < 40; ++i) {
    await page.mouse.move(box.x + box.width * i / 40, box.y + box.height / 2);
    const tip = await page.textContent('#tip');
    if (await page.isVisible('#tip') && /^tiles? /.test(tip)) {
      await page.mouse.move(0, 0);
      if (!tiles.test(tip) || !/\nepoch \d+, (up to exchange phase \d+|after the last exchange)\n/.test(tip) ||
          !/(computing for (under 1|\d+)%|no compute work) .*of .* cycles$/.test(tip)) {
        fail(`hovering the heatmap shows "${tip}"`);
      }
      console.log(`  heatmap tip: ${JSON.stringify(tip)}`);
      return;
    }
  }
  fail('no point of the heatmap shows a tooltip');
}

// What the timeline and the heatmap show now.
function view(page) {
  return page.evaluate(() => {
    const shapes = [...document.querySelectorAll('#chart-phase-timeline svg rect[data-t]')].map((rect) => ({
      t: rect.dataset.t.split(' ').map(Number), shown: rect.getAttribute('display') !== 'none',
      x: Number(rect.getAttribute('x')), width: Number(rect.getAttribute('width')),
    }));
    return {
      shapes, shown: shapes.filter((shape) => shape.shown).length,
      ticks: [...document.querySelectorAll('#chart-phase-timeline g.ticks text')].map((t) => t.textContent),
      range: document.getElementById('zoom-range').textContent,
      from: Number(document.getElementById('zoom-from').value), to: Number(document.getElementById('zoom-to').value),
      end: Number(document.getElementById('chart-phase-timeline').dataset.end),
      heat: document.querySelector('#chart-tile-heatmap canvas').toDataURL(),
    };
  });
}

// Shows [from, to] and nothing else, inside the plot (92 to 1084 of the 1100 wide chart).
function checkShows(state, what) {
  for (const shape of state.shapes) {
    const inside = shape.t[1] >= state.from && shape.t[0] <= state.to;
    if (inside !== shape.shown) fail(`${what}: a shape of cycles ${shape.t} is ${shape.shown ? '' : 'not '}drawn`);
    if (shape.shown && (shape.x < 92 - 0.01 || shape.x + shape.width > 1084 + 0.81)) {
      fail(`${what}: a shape of cycles ${shape.t} is drawn at ${shape.x}+${shape.width}, off the plot`);
    }
  }
}

// Drag across the timeline, then type a range, then Reset: the view and the heatmap follow.
async function checkZoom(page) {
  const all = await view(page);
  if (all.from !== 0 || all.to !== all.end || !all.range.startsWith('showing all')) {
    fail(`the page does not start with the whole time line: ${all.from} to ${all.to} of ${all.end}, "${all.range}"`);
  }
  checkShows(all, 'the whole time line');
  const svg = await page.$('#chart-phase-timeline svg');
  await svg.scrollIntoViewIfNeeded();
  const box = await svg.boundingBox();
  const at = (share) => box.x + box.width * (92 + 992 * share) / 1100;
  await page.mouse.move(at(0.3), box.y + box.height * 0.3);
  await page.mouse.down();
  await page.mouse.move(at(0.45), box.y + box.height * 0.35, { steps: 6 });
  await page.mouse.up();
  const dragged = await view(page);
  const near = (value, share) => Math.abs(value - share * all.end) <= 0.01 * all.end;
  if (!near(dragged.from, 0.3) || !near(dragged.to, 0.45) || dragged.range.startsWith('showing all')) {
    fail(`dragging over 30% to 45% of the timeline shows ${dragged.from} to ${dragged.to} of ${all.end}: "${dragged.range}"`);
  }
  if (dragged.shown >= all.shown) fail(`zoomed in, ${dragged.shown} of ${all.shown} shapes are still drawn`);
  if (JSON.stringify(dragged.ticks) === JSON.stringify(all.ticks)) fail('zooming in leaves the ticks as they were');
  if (dragged.heat === all.heat) fail('zooming in leaves the heatmap as it was');
  checkShows(dragged, 'after a drag');
  console.log(`  drag: ${dragged.range}, ${dragged.shown} of ${all.shown} shapes, ticks ${dragged.ticks.join(' ')}`);

  const from = Math.round(all.end * 0.6), to = Math.round(all.end * 0.62);
  await page.fill('#zoom-from', String(from));
  await page.fill('#zoom-to', String(to));
  await page.press('#zoom-to', 'Enter');
  const typed = await view(page);
  if (typed.from !== from || typed.to !== to) fail(`typing ${from} to ${to} shows ${typed.from} to ${typed.to}`);
  checkShows(typed, 'after typing a range');
  console.log(`  typed: ${typed.range}, ${typed.shown} shapes`);

  await page.click('#zoom-reset');
  const reset = await view(page);
  for (const key of ['from', 'to', 'range', 'shown', 'ticks', 'heat']) {
    if (JSON.stringify(reset[key]) !== JSON.stringify(all[key])) fail(`Reset does not restore the ${key} of the whole time line`);
  }
  return dragged;
}

const { page, problems, close } = await openBrowser();
try {
  const report = path.join(workDir, 'report.html');
  driver(['--tiles', '64', '--steps', '600', '--seed', '7', '--title', 'Example: 64 tiles, 600 samples each',
          '--html', report]);
  const loadMs = await check(page, problems, report);
  console.log(`report page (${(fs.statSync(report).size / 1024).toFixed(0)} KiB) loaded in ${loadMs.toFixed(0)} ms`);

  // Hovering an exchange names the last tile to arrive.
  // The widest exchange whose middle is not covered by a neighbour.
  const spot = await page.evaluate(() => {
    const hits = [...document.querySelectorAll('#chart-phase-timeline rect.after-arrival')].map((rect) => {
      rect.scrollIntoView({ block: 'center' });
      const box = rect.getBoundingClientRect();
      const x = box.left + box.width / 2, y = box.top + box.height / 2;
      return { x, y, width: box.width, mine: document.elementFromPoint(x, y) === rect };
    }).filter((hit) => hit.mine);
    hits.sort((a, b) => b.width - a.width);
    return hits[0];
  });
  if (!spot) fail('no exchange of the phase timeline can be hovered');
  await page.mouse.move(spot.x, spot.y);
  const tip = await page.textContent('#tip');
  if (!(await page.isVisible('#tip')) || !/last to arrive: tile \d+/.test(tip)) {
    fail(`hovering an exchange shows no late tile: "${tip}"`);
  }
  await page.mouse.move(0, 0);

  // 64 tiles fit: a row each.
  const rowsNote = await page.textContent('#heatmap-rows');
  if (!rowsNote.startsWith('Each row is one tile')) fail(`the 64-tile heatmap says "${rowsNote}"`);
  await hoverHeatmap(page, /^tile \d+\n/);
  await checkZoom(page);

  // Sorting a table by work puts the heaviest phase first, then the lightest.
  const column = await page.evaluate(() =>
    [...document.querySelectorAll('#phases-table thead th')].findIndex((th) => th.textContent === 'work'));
  const firstWork = () => page.evaluate((c) => Number(document.querySelector('#phases-table tbody tr').cells[c].dataset.v), column);
  const all = await page.evaluate((c) => [...document.querySelectorAll('#phases-table tbody tr')].map((r) => Number(r.cells[c].dataset.v)), column);
  await page.click('#phases-table thead th:nth-child(' + (column + 1) + ')');
  if ((await firstWork()) !== Math.min(...all)) fail('sorting phases by work ascending does not put the lightest first');
  await page.click('#phases-table thead th:nth-child(' + (column + 1) + ')');
  if ((await firstWork()) !== Math.max(...all)) fail('sorting phases by work descending does not put the heaviest first');
  await page.reload({ waitUntil: 'load' });

  const screenshot = process.env.NORQ_SCREENSHOT ?? path.join(workDir, 'report-screenshot.png');
  fs.mkdirSync(path.dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(`screenshot: ${screenshot}`);

  // The same program with gemm-f32 a quarter slower than in the baseline, where copy was half as slow
  // again: the page opens with both changes, each way in its own colour.
  const compared = path.join(workDir, 'report-compared.html');
  driver(['--tiles', '64', '--steps', '600', '--seed', '7', '--noise-seed', '2', '--slow-kernel', 'gemm-f32',
          '--slow-factor', '1.25', '--baseline-noise-seed', '1', '--baseline-slow-kernel', 'copy',
          '--baseline-slow-factor', '1.5', '--html', compared]);
  await check(page, problems, compared);
  const firstSection = await page.evaluate(() => document.querySelector('section').id);
  if (firstSection !== 'changes') fail(`the compared page opens with #${firstSection}, not #changes`);
  const bars = await page.evaluate(() => [...document.querySelectorAll('#chart-changes svg rect')].map((rect) => {
    const box = rect.getBoundingClientRect();
    return { tone: rect.getAttribute('class'), width: box.width, fill: getComputedStyle(rect).fill };
  }));
  const slower = bars.filter((bar) => bar.tone === 'slower' && bar.width > 0);
  const faster = bars.filter((bar) => bar.tone === 'faster' && bar.width > 0);
  if (slower.length === 0 || faster.length === 0) fail(`#chart-changes lacks a drawn bar each way: ${JSON.stringify(bars)}`);
  if (slower[0].fill === faster[0].fill) fail('slower and faster bars have the same colour');
  const kernels = await page.evaluate(() => [...document.querySelectorAll('#changes-table tbody tr')].map((r) => r.cells[0].textContent));
  for (const kernel of ['gemm-f32', 'copy']) {
    if (!kernels.includes(kernel)) fail(`#changes-table does not list ${kernel}: ${kernels.join(', ')}`);
  }
  console.log(`  #chart-changes: ${slower.length} slower, ${faster.length} faster; #changes-table: ${kernels.join(', ')}`);

  // Hovering a bar gives its numbers.
  const bar = await page.$('#chart-changes rect.slower');
  await bar.scrollIntoViewIfNeeded();
  const box = await bar.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const barTip = await page.textContent('#tip');
  if (!(await page.isVisible('#tip')) || !/gemm-f32\nwork cycles: [\d,]+ → [\d,]+ \(\+/.test(barTip)) {
    fail(`hovering the slower bar shows "${barTip}"`);
  }
  await page.mouse.move(0, 0);

  // Sorting by change %: the most saved first, then the most added.
  const changeColumn = await page.evaluate(() =>
    [...document.querySelectorAll('#changes-table thead th')].findIndex((th) => th.textContent === 'change %'));
  if (changeColumn < 0) fail('#changes-table has no "change %" column');
  const changes = () => page.evaluate((c) => [...document.querySelectorAll('#changes-table tbody tr')]
    .map((r) => Number(r.cells[c].dataset.v)), changeColumn);
  const sorted = (await changes()).slice().sort((a, b) => a - b);
  await page.click(`#changes-table thead th:nth-child(${changeColumn + 1})`);
  if (JSON.stringify(await changes()) !== JSON.stringify(sorted)) fail('sorting changes ascending does not order them');
  await page.click(`#changes-table thead th:nth-child(${changeColumn + 1})`);
  if (JSON.stringify(await changes()) !== JSON.stringify(sorted.slice().reverse())) {
    fail('sorting changes descending does not order them');
  }
  await page.reload({ waitUntil: 'load' });
  const changesShot = path.join(path.dirname(screenshot), 'report-changes-screenshot.png');
  await (await page.$('#changes')).screenshot({ path: changesShot });
  console.log(`screenshot of the comparison: ${changesShot}`);
  if (problems.length > 0) fail(problems.join('\n  '));

  // A profile of the size the page is meant for; its load time is reported, not judged.
  const large = path.join(workDir, 'report-large.html');
  const writeMs = driver(['--tiles', '1500', '--steps', '2000', '--html', large]);
  const largeMs = await check(page, problems, large);
  console.log(`1500 x 2000 profile: written in ${writeMs.toFixed(0)} ms, ` +
              `${(fs.statSync(large).size / 1024).toFixed(0)} KiB, loaded in ${largeMs.toFixed(0)} ms`);
  // 1,500 tiles in at most 320 rows: 5 a row, each named on hover.
  const largeNote = await page.textContent('#heatmap-rows');
  if (!largeNote.startsWith('Each row is 5 tiles')) fail(`the 1,500-tile heatmap says "${largeNote}"`);
  await hoverHeatmap(page, /^tiles \d+–\d+ \(the busiest of them\)\n/);
  const zoomed = await checkZoom(page);
  // Zoomed in as the drag left it, for a look at both.
  await page.fill('#zoom-from', String(zoomed.from));
  await page.fill('#zoom-to', String(zoomed.to));
  await page.click('#zoom-apply');
  const heatmapShot = path.join(path.dirname(screenshot), 'report-heatmap-screenshot.png');
  await (await page.$('#phases')).screenshot({ path: heatmapShot });
  console.log(`screenshot of the zoomed timeline and heatmap: ${heatmapShot}`);
  if (problems.length > 0) fail(problems.join('\n  '));
  console.log('report page: ok');
} finally {
  await close();
}
