// Starting Debian's sshd on a free port of 127.0.0.1, as a peer like Xvfb.
#include "support/sshd.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace clipin_test {
namespace {

// Key generation and sshd's start take well under a second; the rest is room for a
// loaded machine.
constexpr auto kStartWait = std::chrono::seconds(20);
constexpr int kPortTries = 5;

// A port nobody listens on now. Another process may take it before sshd does: sshd then
// ends at once, and another port is tried.
int FreePort() {
  UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!probe || bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  return ntohs(address.sin_port);
}

std::string UserName() {
  passwd* entry = getpwuid(getuid());
  if (entry == nullptr) throw std::runtime_error("the test user has no passwd entry");
  return entry->pw_name;
}

void MakeKey(const std::string& path) {
  RunOptions options;
  options.argv = {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path};
  options.stdin_source = StdinDevNull{};
  RunResult made = RunProcess(options);
  if (!made.Exited(0)) throw std::runtime_error("ssh-keygen failed: " + made.err);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string ServerConfig(const TempDir& dir, int port, bool x11_forwarding) {
  return "ListenAddress 127.0.0.1\n"
         "Port " +
         std::to_string(port) +
         "\n"
         "HostKey " +
         dir.File("host_key") +
         "\n"
         "AuthorizedKeysFile " +
         dir.File("client_key.pub") +
         "\n"
         "PidFile none\n"
         // The keys and their folder belong to the test, not to the user's home.
         "StrictModes no\n"
         "UsePAM no\n"
         "PermitRootLogin prohibit-password\n"
         "PasswordAuthentication no\n"
         "KbdInteractiveAuthentication no\n"
         "X11Forwarding " +
         (x11_forwarding ? "yes" : "no") +
         "\n"
         "X11UseLocalhost yes\n"
         // The sessions' shells start from a home of the test's, without the user's own
         // start-up files (which may wait on locks or print), and xauth writes to a file of
         // the test's.
         "SetEnv HOME=" +
         dir.File("home") + " XAUTHORITY=" + dir.File("xauthority") + "\n";
}

}  // namespace

Sshd Sshd::Start(bool x11_forwarding) {
  TempDir dir;
  MakeKey(dir.File("host_key"));
  MakeKey(dir.File("client_key"));
  // An xauth that has to make its file says so on the session's standard error.
  WriteFile(dir.File("xauthority"), "");
  mkdir(dir.File("home").c_str(), 0700);
  // Debian's init script makes sshd's privilege-separation folder; a fresh machine or a
  // container that never ran it lacks it. Only root's sshd needs it.
  if (geteuid() == 0) mkdir("/run/sshd", 0755);
  std::string said;
  for (int attempt = 0; attempt < kPortTries; ++attempt) {
    int port = FreePort();
    WriteFile(dir.File("sshd_config"), ServerConfig(dir, port, x11_forwarding));
    RunOptions options;
    // sshd must be run by its absolute path; its log goes to standard output, to be waited on.
    options.argv = {"/bin/sh", "-c", "exec /usr/sbin/sshd -D -e -f \"$1\" 2>&1", "sshd",
                    dir.File("sshd_config")};
    options.stdin_source = StdinDevNull{};
    options.hang_bound = std::chrono::hours(24);  // lives as long as the suite
    BackgroundProcess process(std::move(options));
    if (process.WaitForOutput("Server listening", kStartWait)) {
      return Sshd(std::move(dir), std::move(process), port);
    }
    said = process.Stop().out;
  }
  throw std::runtime_error("sshd did not start: " + said);
}

RunOptions Sshd::Ssh(const std::vector<std::string>& options, const std::string& local_display,
                     const std::string& command) const {
  RunOptions run;
  run.argv = {"/usr/bin/ssh", "-F", "/dev/null", "-p", std::to_string(port_), "-i",
              dir_.File("client_key"), "-o", "IdentitiesOnly=yes", "-o",
              "UserKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
              "BatchMode=yes", "-o", "LogLevel=ERROR",
              // Debian's own default, kept whatever the machine's ssh_config says.
              "-o", "ForwardX11Trusted=yes"};
  run.argv.insert(run.argv.end(), options.begin(), options.end());
  run.argv.push_back(UserName() + "@127.0.0.1");
  if (!command.empty()) run.argv.push_back(command);
  run.env = {{"DISPLAY", local_display.empty() ? std::nullopt : std::optional(local_display)},
             {"SSH_AUTH_SOCK", std::nullopt},
             {"WAYLAND_DISPLAY", std::nullopt},
             {"TMUX", std::nullopt},
             // What ssh -t passes on as the remote TERM: not the name of the terminal the
             // tests were started in.
             {"TERM", "xterm"}};
  return run;
}

}  // namespace clipin_test
