// The page's fixed style sheet and script, kept apart from the code that writes the data.
#pragma once

#include <string_view>

namespace norq_profile::report::detail {

// The sheet has no rules of its own for zoom or sort state; it follows what page_script sets. The
// script sets aria-sort on a header, and the sheet draws its arrow. #tip is fixed and ignores the
// pointer, so mousemove still finds the element under it, and pre-line breaks the heatmap tip at
// its '\n'. rect.selection also ignores the pointer, so a drag keeps reporting the SVG beneath it.
// SVGs fill their width with auto height, which is why the script maps client positions through
// the viewBox. The heatmap canvas is only `rows` pixels tall, and pixelated rendering keeps each
// row sharp when stretched.
inline constexpr std::string_view page_style = R"css(
:root{--ink:#1d2330;--muted:#5d6778;--line:#e3e6ec;--panel:#ffffff;--bg:#f5f6f9;--accent:#3d6fb6}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--ink);font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif}
main{max-width:1200px;margin:0 auto;padding:24px 24px 48px}
header h1{font-size:24px;margin:0 0 4px}
header p{margin:0 0 16px;color:var(--muted)}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(150px,1fr));gap:12px;margin-bottom:8px}
.card{background:var(--panel);border:1px solid var(--line);border-radius:8px;padding:10px 14px}
.card .label{font-size:12px;color:var(--muted);text-transform:uppercase;letter-spacing:.04em}
.card .value{font-size:22px;font-weight:600;font-variant-numeric:tabular-nums}
.card .detail{font-size:12px;color:var(--muted)}
section{background:var(--panel);border:1px solid var(--line);border-radius:8px;padding:16px 18px;margin-top:18px}
section h2{font-size:17px;margin:0 0 4px}
section p.note{margin:0 0 10px;color:var(--muted);font-size:13px}
section h3{font-size:14px;margin:14px 0 6px}
.pair{display:grid;grid-template-columns:repeat(auto-fit,minmax(460px,1fr));gap:18px}
figure{margin:0}
figure figcaption{font-weight:600;font-size:13px;margin-bottom:4px}
svg{display:block;width:100%;height:auto}
svg text{font-size:11px;fill:var(--muted)}
svg text.label{fill:var(--ink)}
svg .grid{stroke:var(--line);stroke-width:1}
svg [data-tip]:hover{stroke:#1d2330;stroke-width:1}
.empty{color:var(--muted);font-style:italic;padding:12px 0}
.legend{display:flex;flex-wrap:wrap;gap:6px 18px;margin-top:8px;font-size:13px}
.legend span.swatch{display:inline-block;width:11px;height:11px;border-radius:2px;margin-right:5px;vertical-align:-1px}
.legend .figure{font-variant-numeric:tabular-nums;color:var(--muted)}
dl.stats{display:grid;grid-template-columns:repeat(auto-fit,minmax(220px,1fr));gap:2px 18px;margin:12px 0 0}
dl.stats div{display:flex;justify-content:space-between;border-bottom:1px dotted var(--line);padding:3px 0}
dl.stats dt{color:var(--muted)}
dl.stats dd{margin:0;font-variant-numeric:tabular-nums}
.table-wrap{max-height:520px;overflow:auto;border:1px solid var(--line);border-radius:6px}
table{border-collapse:collapse;width:100%;font-size:13px;font-variant-numeric:tabular-nums}
th,td{padding:5px 9px;border-bottom:1px solid var(--line);white-space:nowrap}
td.num,th.num{text-align:right}
tfoot td{font-weight:600;border-bottom:none}
td .swatch{display:inline-block;width:11px;height:11px;border-radius:2px;vertical-align:-1px}
td.share .bar{display:inline-block;width:70px;height:9px;margin-right:8px;background:var(--line);border-radius:2px;vertical-align:0;overflow:hidden}
td.share .bar span{display:block;height:100%;background:var(--accent)}
td.share .pct{display:inline-block;min-width:3.2em;text-align:right}
#findings-table td.share{text-align:left}
#kernels-table td:first-child,#changes-table td:first-child{max-width:320px;overflow:hidden;text-overflow:ellipsis}
td.slower{color:#b8323f}
td.faster{color:#3b7d33}
section p.note.warn{color:#8a5a00;font-weight:600}
svg line.zero{stroke:var(--ink);stroke-width:1}
thead th{position:sticky;top:0;background:#eef1f6;cursor:pointer;user-select:none;text-align:left}
thead th.num{text-align:right}
thead th[aria-sort=ascending]::after{content:" \25B2";font-size:10px}
thead th[aria-sort=descending]::after{content:" \25BC";font-size:10px}
tbody tr:hover{background:#f3f6fb}
#tip{position:fixed;pointer-events:none;z-index:10;max-width:420px;background:#1d2330;color:#fff;padding:7px 10px;border-radius:6px;font-size:12px;white-space:pre-line;box-shadow:0 4px 14px rgba(0,0,0,.25)}
footer{color:var(--muted);font-size:12px;margin-top:18px}
.zoom{display:flex;flex-wrap:wrap;align-items:center;gap:6px 12px;margin:0 0 8px;font-size:13px}
.zoom input{width:9em;font:inherit;padding:2px 4px}
.zoom button{font:inherit;padding:2px 10px;cursor:pointer}
#zoom-range{color:var(--muted);font-variant-numeric:tabular-nums}
#chart-phase-timeline svg{cursor:crosshair}
svg rect.selection{fill:var(--accent);fill-opacity:.15;stroke:var(--accent);stroke-width:1;pointer-events:none}
.heatmap{position:relative;margin-top:6px;padding:0 1.4545% 0 8.3636%}
.heatmap canvas{display:block;width:100%;image-rendering:pixelated;cursor:crosshair}
.heatmap .rows{position:absolute;left:0;top:0;bottom:0;width:8.3636%;display:flex;flex-direction:column;justify-content:space-between;font-size:11px;color:var(--muted)}
.legend .scale{display:inline-block;width:120px;height:11px;border-radius:2px;vertical-align:-1px;margin:0 5px}
)css";

// Tooltips for every element with data-tip, click-to-sort tables (numbers sort by data-v), and the
// zoom of the phase timeline and the tile heatmap, which show one view [from, to) of the time line.
inline constexpr std::string_view page_script = R"js(
(function(){
  var tip=document.getElementById('tip');
  document.addEventListener('mousemove',function(e){
    var t=e.target.closest?e.target.closest('[data-tip]'):null;
    if(!t){tip.hidden=true;return;}
    tip.textContent=t.getAttribute('data-tip');tip.hidden=false;
    var x=e.clientX+14,y=e.clientY+14,r=tip.getBoundingClientRect();
    if(x+r.width>innerWidth-8)x=e.clientX-r.width-14;
    if(y+r.height>innerHeight-8)y=e.clientY-r.height-14;
    tip.style.left=Math.max(4,x)+'px';tip.style.top=Math.max(4,y)+'px';
  });
  document.querySelectorAll('table.sortable').forEach(function(table){
    var heads=table.querySelectorAll('thead th');
    heads.forEach(function(th,column){
      th.addEventListener('click',function(){
        var ascending=th.getAttribute('aria-sort')!=='ascending';
        heads.forEach(function(h){h.removeAttribute('aria-sort');});
        th.setAttribute('aria-sort',ascending?'ascending':'descending');
        var body=table.tBodies[0],rows=Array.prototype.slice.call(body.rows);
        var key=function(row){var c=row.cells[column],v=c.getAttribute('data-v');return v===null?c.textContent:(v===''?-Infinity:parseFloat(v));};
        rows.sort(function(a,b){var x=key(a),y=key(b);var o=(typeof x==='number'&&typeof y==='number')?x-y:String(x).localeCompare(String(y));return ascending?o:-o;});
        rows.forEach(function(r){body.appendChild(r);});
      });
    });
  });

  // As text.cpp writes numbers for axes: three significant digits and a suffix.
  function compact(v){
    var s=['','k','M','G','T','P'],i=0;
    while(Math.abs(v)>=999.5&&i+1<s.length){v/=1000;i++;}
    if(i===0&&v===Math.floor(v))return String(v);
    var a=Math.abs(v);return v.toFixed(a>=99.95?0:a>=9.995?1:2)+s[i];
  }
  // As html_report.cpp picks the timeline's ticks: 1, 2 or 5 times a power of ten.
  function tickStep(range,count){
    if(range<=0)return 1;
    var rough=range/count,power=Math.pow(10,Math.floor(Math.log10(rough)));
    for(var f of [1,2,5])if(rough<=f*power)return f*power;
    return 10*power;
  }
  function rgb(hex){return [1,3,5].map(function(i){return parseInt(hex.substr(i,2),16);});}

  // The heatmap: one byte per phase and row (0 no work, else the share of the span in 255ths),
  // painted for a view; where phases share a pixel column, the larger share shows.
  function heatmap(figure){
    if(!figure)return null;
    var d=figure.dataset,canvas=figure.querySelector('canvas'),rows=+d.rows,perRow=+d.tilesPerRow;
    var bytes=atob(d.levels),levels=new Uint8Array(bytes.length);
    for(var i=0;i<bytes.length;i++)levels[i]=bytes.charCodeAt(i);
    var spans=d.spans.split(' ').map(Number),names=d.names.split('|'),rowTiles=d.rowTiles.split('|');
    var colours=d.colours.split(' ').map(rgb),none=colours[0],gap=colours[4],palette=[none];
    for(var l=1;l<256;l++){
      var at=(l-1)/254*2,k=Math.min(1,Math.floor(at)),f=at-k,a=colours[1+k],b=colours[2+k];
      palette.push([0,1,2].map(function(c){return Math.round(a[c]+(b[c]-a[c])*f);}));
    }
    var view={from:0,to:1};
    // The pixel columns [x0, x1) of phase p on a canvas w wide, or null outside the view.
    function columns(p,w){
      var a=spans[2*p],b=spans[2*p+1];
      if(b<view.from||a>view.to)return null;
      var k=w/(view.to-view.from);
      var x0=Math.min(w-1,Math.floor((Math.max(a,view.from)-view.from)*k));
      return [x0,Math.max(x0+1,Math.min(w,Math.ceil((Math.min(b,view.to)-view.from)*k)))];
    }
    function draw(from,to){
      view={from:from,to:to};
      var w=Math.max(1,Math.round(canvas.clientWidth*(window.devicePixelRatio||1)));
      canvas.width=w;canvas.height=rows;
      var shown=new Uint16Array(w*rows);  // level + 1; 0 where no phase is
      for(var p=0;p<names.length;p++){
        var x=columns(p,w);if(!x)continue;
        for(var r=0;r<rows;r++){
          var v=levels[p*rows+r]+1,o=r*w;
          for(var c=x[0];c<x[1];c++)if(v>shown[o+c])shown[o+c]=v;
        }
      }
      var context=canvas.getContext('2d'),image=context.createImageData(w,rows),px=image.data;
      for(var i=0;i<shown.length;i++){
        var colour=shown[i]===0?gap:palette[shown[i]-1];
        px[4*i]=colour[0];px[4*i+1]=colour[1];px[4*i+2]=colour[2];px[4*i+3]=255;
      }
      context.putImageData(image,0,0);
    }
    // The document's tooltip shows what is under the pointer: set here before it looks.
    canvas.addEventListener('mousemove',function(e){
      var box=canvas.getBoundingClientRect();
      var c=Math.floor((e.clientX-box.left)*canvas.width/box.width),r=Math.floor((e.clientY-box.top)*rows/box.height);
      r=Math.min(rows-1,Math.max(0,r));
      var best=-1;
      for(var p=0;p<names.length;p++){
        var x=columns(p,canvas.width);
        if(x&&c>=x[0]&&c<x[1]&&(best<0||levels[p*rows+r]>levels[best*rows+r]))best=p;
      }
      if(best<0){canvas.removeAttribute('data-tip');return;}
      var level=levels[best*rows+r],span=compact(spans[2*best+1]-spans[2*best]);
      var share=level===0?'no compute work in its compute span of '+span+' cycles':
        'computing for '+(level<3?'under 1%':Math.round(level/2.55)+'%')+' of its compute span of '+span+' cycles';
      canvas.setAttribute('data-tip',rowTiles[r]+(perRow>1?' (the busiest of them)':'')+'\n'+names[best]+'\n'+share);
    });
    return {draw:draw};
  }

  var figure=document.getElementById('chart-phase-timeline'),svg=figure&&figure.querySelector('svg');
  if(!svg)return;
  var d=figure.dataset,left=+d.left,plot=+d.plot,end=+d.end,view={from:+d.from,to:+d.to};
  var heat=heatmap(document.getElementById('chart-tile-heatmap'));
  var shapes=Array.prototype.map.call(svg.querySelectorAll('[data-t]'),function(el){
    var t=el.getAttribute('data-t').split(' ');return {el:el,a:+t[0],b:+t[1]};
  });
  var ticks=svg.querySelector('g.ticks'),selection=svg.querySelector('rect.selection');
  var fromInput=document.getElementById('zoom-from'),toInput=document.getElementById('zoom-to');
  var shown=document.getElementById('zoom-range');
  function element(name,attributes,text){
    var el=document.createElementNS(svg.namespaceURI,name);
    for(var key in attributes)el.setAttribute(key,attributes[key]);
    if(text!==undefined)el.textContent=text;
    return el;
  }
  // Every shape cut to the view, as html_report.cpp places them for the first one.
  function layout(){
    var k=plot/(view.to-view.from);
    shapes.forEach(function(s){
      if(s.b<view.from||s.a>view.to){s.el.setAttribute('display','none');return;}
      s.el.removeAttribute('display');
      var x0=left+(Math.max(s.a,view.from)-view.from)*k,x1=left+(Math.min(s.b,view.to)-view.from)*k;
      s.el.setAttribute('x',x0.toFixed(2));s.el.setAttribute('width',Math.max(0.8,x1-x0).toFixed(2));
    });
    var top=+ticks.dataset.top,axis=+ticks.dataset.axis,step=tickStep(view.to-view.from,8);
    ticks.replaceChildren();
    for(var t=Math.ceil(view.from/step)*step;t<=view.to+step*1e-9;t+=step){
      var x=(left+(t-view.from)*k).toFixed(1);
      ticks.appendChild(element('line',{'class':'grid',x1:x,x2:x,y1:top,y2:axis}));
      ticks.appendChild(element('text',{x:x,y:axis+14,'text-anchor':'middle'},compact(t)));
    }
    fromInput.value=view.from;toInput.value=view.to;
    shown.textContent=view.from===0&&view.to===end?'showing all '+compact(end)+' cycles':
      'showing '+compact(view.from)+' to '+compact(view.to)+' of '+compact(end)+' cycles';
    if(heat)heat.draw(view.from,view.to);
  }
  // Shows [from, to) of the time line, in whole cycles within it; an empty range changes nothing.
  function zoom(from,to){
    from=Math.max(0,Math.floor(from));to=Math.min(end,Math.ceil(to));
    if(to>from)view={from:from,to:to};
    layout();
  }
  function svgX(e){var box=svg.getBoundingClientRect();return (e.clientX-box.left)*svg.viewBox.baseVal.width/box.width;}
  function inPlot(x){return Math.min(left+plot,Math.max(left,x));}
  function cycles(x){return view.from+(x-left)/plot*(view.to-view.from);}
  var dragFrom=null;
  svg.addEventListener('mousedown',function(e){
    var x=svgX(e);
    if(e.button!==0||x<left||x>left+plot)return;
    e.preventDefault();dragFrom=x;
    selection.setAttribute('x',x);selection.setAttribute('width',0);selection.removeAttribute('display');
  });
  window.addEventListener('mousemove',function(e){
    if(dragFrom===null)return;
    var x=inPlot(svgX(e));
    selection.setAttribute('x',Math.min(x,dragFrom));selection.setAttribute('width',Math.abs(x-dragFrom));
  });
  window.addEventListener('mouseup',function(e){
    if(dragFrom===null)return;
    var x=inPlot(svgX(e)),a=Math.min(x,dragFrom),b=Math.max(x,dragFrom);
    dragFrom=null;selection.setAttribute('display','none');
    if(b-a>=3)zoom(cycles(a),cycles(b));  // a click is not a drag
  });
  function typed(){zoom(+fromInput.value,+toInput.value);}
  document.getElementById('zoom-apply').addEventListener('click',typed);
  [fromInput,toInput].forEach(function(input){
    input.addEventListener('keydown',function(e){if(e.key==='Enter')typed();});
  });
  document.getElementById('zoom-reset').addEventListener('click',function(){zoom(0,end);});
  window.addEventListener('resize',function(){if(heat)heat.draw(view.from,view.to);});
  layout();
})();
)js";

}  // namespace norq_profile::report::detail
