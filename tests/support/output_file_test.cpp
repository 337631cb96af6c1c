/*
 * Exercises OutputFile and write_output. A regular path is written through a temporary that
 * replaces the target only on commit. Standard output, devices, FIFOs and sockets are written in
 * place. Scratch gives each test a fresh folder, and Replacing runs its tests once with unnamed
 * O_TMPFILE temporaries and once with named ones, using detail::use_named_temporaries_only.
 * Anything that changes the whole process (working folder, file size limit, descriptor 1, signal
 * setup) runs in a forked child through in_child, so the test runner is not affected.
 */
#include <norq_profile_support/output_file.hpp>

#include "output_file_testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace norq_profile::support;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t permissions(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
  return status.st_mode & 07777;
}

std::string big_text() {
  std::string text;
  // Grows line by line until it holds at least 1 << 20 bytes. The output is the same on every
  // call, so tests compare a file with a second call.
  for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Runs `body` in a child process and returns its wait status; `body`'s result is the exit code.
int in_child(const std::function<int()>& body) {
  // Flushes before the fork so that bytes still buffered are not written once by each process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    // _exit does not flush stdio and skips the parent's exit handlers, so the child flushes by
    // hand first. An exception thrown by the body becomes code 98.
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool unnamed_temporaries_supported(const fs::path& dir) {
  // Probes for O_TMPFILE by opening an unnamed file in the folder. A file system without it fails
  // the open.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class Scratch : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The pid keeps concurrent runs apart. Parameterized test names contain '/', which would
    // otherwise create nested folders.
    std::string name = std::string("norq-support-") + info->test_suite_name() + "-" + info->name() + "-" +
                       std::to_string(::getpid());
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::temp_directory_path() / name;
    // Clears anything left over from an earlier run with the same name before the folder is
    // created again.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Restores the default so later tests, including Streams, never inherit named-only mode.
    detail::use_named_temporaries_only(false);
    fs::remove_all(dir_);
  }
  fs::path path(const std::string& name) const { return dir_ / name; }

  fs::path dir_;
};

// --- regular files and new paths, with either kind of temporary -------------------------------

enum class Temporary { Unnamed, Named };

class Replacing : public Scratch, public testing::WithParamInterface<Temporary> {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    detail::use_named_temporaries_only(GetParam() == Temporary::Named);
    if (GetParam() == Temporary::Unnamed && !unnamed_temporaries_supported(dir_)) {
      GTEST_SKIP() << "no O_TMPFILE on this file system";
    }
  }

  // What the folder shows while a file is being written: nothing for O_TMPFILE, one hidden
  // temporary otherwise.
  void expect_temporary_only(const fs::path& folder, const std::vector<std::string>& others) {
    std::vector<std::string> names = entries(folder);
    std::vector<std::string> temporaries;
    for (const std::string& name : names) {
      if (std::find(others.begin(), others.end(), name) == others.end()) temporaries.push_back(name);
    }
    // Every name not listed in others counts as a temporary. Named temporaries must be hidden dot
    // files containing ".tmp-".
    if (GetParam() == Temporary::Unnamed) {
      EXPECT_TRUE(temporaries.empty()) << testing::PrintToString(temporaries);
    } else {
      ASSERT_EQ(temporaries.size(), 1u) << testing::PrintToString(names);
      EXPECT_EQ(temporaries[0].front(), '.');
      EXPECT_NE(temporaries[0].find(".tmp-"), std::string::npos);
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Temporaries, Replacing, testing::Values(Temporary::Unnamed, Temporary::Named),
                         [](const auto& info) { return info.param == Temporary::Unnamed ? "Unnamed" : "Named"; });

TEST_P(Replacing, NewFileAppearsOnlyOnCommitWithUmaskMode) {
  // With umask 027 a new file gets 0666 & ~027 = 0640. The old mask is restored once the output is
  // destroyed.
  const mode_t old_mask = ::umask(027);
  {
    OutputFile out(path("out.txt"));
    EXPECT_EQ(out.name(), path("out.txt").string());
    out.write("hello ");
    out.write(big_text());
    out.write("world");
    expect_temporary_only(dir_, {});
    out.commit();
    out.commit();  // only the first does anything
  }
  ::umask(old_mask);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(read_file(path("out.txt")), "hello " + big_text() + "world");
  EXPECT_EQ(permissions(path("out.txt")), 0640u);
}

TEST_P(Replacing, ExistingFileStaysUntilCommitAndKeepsItsPermissions) {
  write_file(path("out.txt"), "old");
  ::chmod(path("out.txt").c_str(), 0604);
  OutputFile out(path("out.txt"));
  out.write("new");
  EXPECT_EQ(read_file(path("out.txt")), "old");
  expect_temporary_only(dir_, {"out.txt"});
  for (const std::string& name : entries(dir_)) {
    if (name != "out.txt") {
      EXPECT_EQ(permissions(path(name)), 0604u) << "the temporary is more open than the file";
    }
  }
  out.commit();
  EXPECT_EQ(read_file(path("out.txt")), "new");
  EXPECT_EQ(permissions(path("out.txt")), 0604u);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.txt"});
}

// Destroying an OutputFile without commit leaves an existing file untouched and never creates a
// new one.
TEST_P(Replacing, WithoutCommitNothingChanges) {
  write_file(path("kept.txt"), "old");
  {
    OutputFile out(path("kept.txt"));
    out.write(big_text());
  }
  {
    OutputFile out(path("never.txt"));
    out.write("text");
  }
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(read_file(path("kept.txt")), "old");
}

TEST_P(Replacing, FailedRenameLeavesNoTemporary) {
  OutputFile out(path("out"));
  out.write("text");
  // The target becomes a folder holding a file before commit, so the rename at commit must fail.
  fs::create_directory(path("out"));  // rename cannot put a file over a folder that is not empty
  write_file(path("out") / "inside", "x");
  try {
    out.commit();
    FAIL() << "commit succeeded";
  } catch (const OutputError& error) {
    // The message starts with the target path and ": ".
    EXPECT_NE(std::string(error.what()).find(path("out").string() + ": "), std::string::npos) << error.what();
  }
  EXPECT_THROW(out.commit(), OutputError);  // the error stays
  EXPECT_THROW(out.write("more"), OutputError);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"out"});
  EXPECT_TRUE(fs::is_directory(path("out")));
}

TEST_P(Replacing, FailedWriteLeavesTheFileAndNoTemporary) {
  write_file(path("out.txt"), "old");
  // A file size limit makes writes fail with EFBIG; in a child, so that the limit stays there.
  const int status = in_child([&] {
    // SIGXFSZ is ignored so that exceeding the limit makes the write fail with EFBIG instead of
    // killing the child. The 100000-byte limit is far below big_text's size.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{.rlim_cur = 100'000, .rlim_max = RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    OutputFile out(path("out.txt"));
    try {
      out.write(big_text());
      out.commit();
      return 1;
    } catch (const OutputError& error) {
      // Gone at once, not only when the object goes.
      if (entries(dir_) != std::vector<std::string>{"out.txt"}) return 3;
      // Exit codes 1, 2 and 3 tell apart an unexpected success, a wrong message, and a temporary
      // still present.
      return std::string(error.what()) == path("out.txt").string() + ": cannot write: File too large" ? 0 : 2;
    }
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(read_file(path("out.txt")), "old");
}

TEST_P(Replacing, SymbolicLinksAreFollowedAndStayLinks) {
  // l2 -> a/l1 -> target.txt, relative to a/, not to the working folder.
  fs::create_directory(path("a"));
  write_file(path("a/target.txt"), "old");
  fs::create_symlink("target.txt", path("a/l1"));
  // l1 holds a relative target, which resolves against a/. The temporary must therefore appear in
  // a/, next to target.txt.
  fs::create_symlink("a/l1", path("l2"));
  {
    OutputFile out(path("l2"));
    out.write("new");
    expect_temporary_only(path("a"), {"l1", "target.txt"});
    out.commit();
  }
  EXPECT_TRUE(fs::is_symlink(path("l2")));
  EXPECT_TRUE(fs::is_symlink(path("a/l1")));
  EXPECT_EQ(fs::read_symlink(path("a/l1")), "target.txt");
  EXPECT_EQ(read_file(path("a/target.txt")), "new");
  EXPECT_EQ(entries(path("a")), (std::vector<std::string>{"l1", "target.txt"}));
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"a", "l2"}));
}

TEST_P(Replacing, AbsoluteAndDanglingLinks) {
  fs::create_directory(path("b"));
  // The absolute link points at a file that does not exist yet. Writing must create the file there
  // and keep the link.
  fs::create_symlink(path("b/made.txt"), path("absolute"));  // nothing there yet
  write_output("made", path("absolute"));
  EXPECT_TRUE(fs::is_symlink(path("absolute")));
  EXPECT_EQ(read_file(path("b/made.txt")), "made");
}

TEST_P(Replacing, LinkLoopIsAnError) {
  fs::create_symlink("l2", path("l1"));
  fs::create_symlink("l1", path("l2"));
  try {
    OutputFile out(path("l1"));
    FAIL() << "opened a link loop";
  } catch (const OutputError& error) {
    EXPECT_NE(std::string(error.what()).find("Too many levels of symbolic links"), std::string::npos) << error.what();
  }
  // The error leaves both links as they were and adds nothing.
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"l1", "l2"}));
}

TEST_P(Replacing, MissingFolderIsAnError) {
  try {
    write_output("x", path("no/such/out.txt"));
    FAIL() << "wrote into a missing folder";
  } catch (const OutputError& error) {
    EXPECT_NE(std::string(error.what()).find(path("no/such/out.txt").string() + ": "), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos) << error.what();
  }
}

TEST_P(Replacing, RelativePathInTheWorkingFolder) {
  const int status = in_child([&] {
    // chdir runs in the child so the runner's working folder is unchanged.
    if (::chdir(dir_.c_str()) != 0) return 1;
    write_output("here", "plain.txt");
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path("plain.txt")), "here");
}

// A child writes half a result, tells the parent, and waits to be killed; the folder must hold no
// temporary afterwards, and a file that was there must be as it was.
TEST_P(Replacing, KillingSignalsLeaveNoTemporary) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    write_file(path("existing.txt"), "old");
    for (const std::string name : {"existing.txt", "new.txt"}) {
      // The pipe lets the child signal that it has written half a result while still holding the
      // temporary.
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(ready[0]);
        // A child of a test runner may inherit an ignored or blocked signal. (A handler installed
        // by an earlier test of this process is inherited as it is.)
        struct sigaction current {};
        ::sigaction(signal_number, nullptr, &current);
        // A signal inherited as ignored or blocked would never kill the child, so it is reset to
        // the default and the mask is emptied.
        if (current.sa_handler == SIG_IGN) std::signal(signal_number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        OutputFile out(path(name));
        out.write(big_text());
        out.write(big_text());
        const char byte = 'w';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        while (true) ::pause();
      }
      ::close(ready[1]);
      char byte = 0;
      ASSERT_EQ(::read(ready[0], &byte, 1), 1);
      ::close(ready[0]);
      // The folder is checked before the kill: it must show the temporary, or nothing in unnamed
      // mode.
      expect_temporary_only(dir_, {"existing.txt"});
      ::kill(pid, signal_number);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // The child must still die by the very signal sent, not exit normally.
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), signal_number);
      EXPECT_EQ(entries(dir_), std::vector<std::string>{"existing.txt"});
      EXPECT_EQ(read_file(path("existing.txt")), "old");
    }
  }
}

// --- standard output, devices, FIFOs, sockets --------------------------------------------------

class Streams : public Scratch {};

TEST_F(Streams, DashIsStandardOutput) {
  const fs::path captured = path("captured");
  const int status = in_child([&] {
    if (::chdir(dir_.c_str()) != 0) return 1;
    // Descriptor 1 is pointed at a file so the parent can read afterwards what went to standard
    // output.
    const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    std::printf("stdio first, ");  // flushed before the output's own bytes
    OutputFile out("-");
    if (out.name() != "standard output") return 2;
    out.write("then ");
    out.commit();
    // write_output with an empty path also writes standard output. A bare OutputFile("") throws,
    // as DirectoryIsAnError checks.
    write_output("empty path, ", "");
    write_output("dash", "-");
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(captured), "stdio first, then empty path, dash");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"captured"});  // no file named "-"
}

TEST_F(Streams, DevStdoutWritesTheDescriptorAndStaysADevice) {
  // Standard output appending to a file: /dev/stdout goes through descriptor 1, so it appends too.
  const fs::path captured = path("captured");
  write_file(captured, "before\n");
  const int status = in_child([&] {
    // With O_APPEND on descriptor 1, each of the three device paths must add to "before" and must
    // not truncate or replace the file.
    const int fd = ::open(captured.c_str(), O_WRONLY | O_APPEND);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    write_output("after\n", "/dev/stdout");
    write_output("again\n", "/dev/fd/1");
    write_output("and again\n", "/proc/self/fd/1");
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(captured), "before\nafter\nagain\nand again\n");
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
  // The captured file stays a regular file, so it was written through descriptor 1 and not swapped
  // by a rename.
  EXPECT_TRUE(fs::is_regular_file(captured));
}

TEST_F(Streams, DevStdoutOnAPipe) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int status = in_child([&] {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    write_output("through the pipe", "/dev/stdout");
    return 0;
  });
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, "through the pipe");
}

TEST_F(Streams, DevNullIsWrittenInPlace) {
  OutputFile out("/dev/null");
  out.write(big_text());
  out.commit();
  struct stat status {};
  ASSERT_EQ(::stat("/dev/null", &status), 0);
  // /dev/null must still be a character device afterwards and must not have been replaced by a
  // rename.
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

TEST_F(Streams, DevFullFailsWithItsReason) {
  try {
    write_output("x", "/dev/full");
    FAIL() << "a write to /dev/full succeeded";
  } catch (const BrokenPipe&) {
    FAIL() << "not a broken pipe";
  } catch (const OutputError& error) {
    EXPECT_EQ(std::string(error.what()), "/dev/full: cannot write: No space left on device");
  }
  OutputFile out("/dev/full");
  EXPECT_THROW(
      {
        out.write(big_text());
        out.commit();
      },
      OutputError);
  // After a failure, commit keeps throwing.
  EXPECT_THROW(out.commit(), OutputError);
}

TEST_F(Streams, StandardOutputOnDevFullFails) {
  const int status = in_child([&] {
    const int fd = ::open("/dev/full", O_WRONLY);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    try {
      write_output("x", "-");
    } catch (const OutputError& error) {
      return std::string(error.what()) == "standard output: cannot write: No space left on device" ? 0 : 2;
    }
    return 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Streams, ClosedPipeIsABrokenPipe) {
  const int status = in_child([&] {
    // With SIGPIPE ignored, writing to a pipe with no reader fails with EPIPE instead of killing
    // the child.
    std::signal(SIGPIPE, SIG_IGN);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 1;
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    try {
      write_output("nobody reads this", "-");
      return 2;
    } catch (const BrokenPipe& error) {
      if (std::string(error.what()) != "standard output: cannot write: Broken pipe") return 3;
    }
    // The same through a descriptor link.
    try {
      write_output("nor this", "/proc/self/fd/" + std::to_string(pipe_fds[1]));
      return 4;
    } catch (const BrokenPipe&) {
      return 0;
    }
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Streams, FifoIsWrittenNotReplaced) {
  const fs::path fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // Opening a FIFO to write blocks until a reader opens it, so a thread reads at the same time.
  std::thread reader([&] { got = read_file(fifo); });
  write_output(big_text(), fifo);
  reader.join();
  EXPECT_EQ(got, big_text());
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"fifo"});
}

TEST_F(Streams, LinkToAFifoWritesTheFifo) {
  const fs::path fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("fifo", path("link"));
  std::string got;
  std::thread reader([&] { got = read_file(fifo); });
  write_output("via the link", path("link"));
  reader.join();
  EXPECT_EQ(got, "via the link");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(path("link")));
}

TEST_F(Streams, SocketIsConnectedNotReplaced) {
  const fs::path socket_path = path("sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path has a fixed size, so the path must fit with its terminating zero before strcpy.
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string got;
  // The thread accepts the one connection that write_output makes and reads until the writer
  // closes it.
  std::thread reader([&] {
    const int connection = ::accept(listener, nullptr, nullptr);
    char buffer[4096];
    for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::close(connection);
  });
  write_output(big_text(), socket_path);
  reader.join();
  ::close(listener);
  EXPECT_EQ(got, big_text());
  struct stat status {};
  // lstat checks the path itself, which must still be a socket.
  ASSERT_EQ(::lstat(socket_path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
}

TEST_F(Streams, DirectoryIsAnError) {
  try {
    OutputFile out(dir_);
    FAIL() << "opened a folder";
  } catch (const OutputError& error) {
    EXPECT_EQ(std::string(error.what()), dir_.string() + ": cannot write: Is a directory");
  }
  // path("") / "" is the scratch folder with a trailing slash, which is still a folder.
  // OutputFile("") is an error too, although write_output treats an empty path as standard output.
  EXPECT_THROW(OutputFile(path("") / ""), OutputError);
  EXPECT_THROW(OutputFile(""), OutputError);
}

TEST_F(Streams, WriteAfterCommitIsAnError) {
  OutputFile out("/dev/null");
  out.write("x");
  out.commit();
  // Writing after a successful commit throws.
  EXPECT_THROW(out.write("y"), OutputError);
}

}  // namespace
