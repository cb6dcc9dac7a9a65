/*
 * Runs a private Apache with WebDAV on a loopback port, out of a temporary folder that lives as
 * long as its ApacheServer object. The constructor lays out the folders and the password file,
 * hands the writable parts to the server's user, then calls start until an attempt succeeds. start
 * writes the configuration, forks, and reads Apache's stderr through a pipe until the ready
 * message, after which a thread takes over the reading. stop ends process, thread and pipe in that
 * order and resets them, so start can run again; the destructor calls it before deleting the
 * folder.
 */
#include "platform/cloud/target/testing/apache_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace quillary::cloud::target::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* apacheBinary = "/usr/sbin/apache2";
constexpr const char* apacheModules = "/usr/lib/apache2/modules";
constexpr const char* htpasswdBinary = "/usr/bin/htpasswd";

// A port no socket holds now: bound with port 0, then closed.
std::uint16_t unusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // bind leaves address with port 0; getsockname fills in the port the kernel picked.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind a socket");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs a program to its end; its exit status.
int runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // The pointers borrow from arguments, which outlives the exec; execv takes non-const pointers
    // but does not write through them.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // An exit with 0 gives 0, a program that could not be executed gives 127, and one killed by a
    // signal gives -1, so a caller testing for != 0 catches them all.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    // Flushing here brings a late write error to light; the stream's destructor would swallow it.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

void chownTree(const fs::path& folder, uid_t uid, gid_t gid) {
    // lchown changes a symbolic link itself, so nothing outside the folder changes owner.
    if (::lchown(folder.c_str(), uid, gid) != 0) throw std::runtime_error("cannot give " + folder.string() + " away");
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
        if (::lchown(entry.path().c_str(), uid, gid) != 0)
            throw std::runtime_error("cannot give " + entry.path().string() + " away");
    }
}

}  // namespace

ApacheServer::ApacheServer() {
    // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "quillary-apache-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for Apache");
    base_ = fs::canonical(pattern);
    ::chmod(base_.c_str(), 0755);  // the server's user walks through it
    davFolder_ = base_ / "dav";
    smallFolder_ = base_ / "small";
    fs::create_directories(davFolder_);
    fs::create_directories(smallFolder_);
    fs::create_directories(base_ / "lock");
    // Set before the first giveToServer and start, which both depend on it.
    asRoot_ = ::geteuid() == 0;
    // MD5 (apr1), not bcrypt: Apache checks the password on every request, and bcrypt's cost
    // would be most of what a benchmark of many small requests measures.
    if (runProgram({htpasswdBinary, "-b", "-c", "-m", (base_ / "htpasswd").string(), user, password}) != 0)
        throw std::runtime_error("htpasswd failed (is apache2-utils installed?)");
    ::chmod((base_ / "htpasswd").c_str(), 0644);
    if (asRoot_) {
        giveToServer(davFolder_);
        giveToServer(smallFolder_);
        giveToServer(base_ / "lock");
    }
    std::string log;
    // Each attempt picks a new port and writes a new configuration. Any failed start uses up an
    // attempt, and log keeps the output of the last one.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (start(log)) return;
        // The port was taken between our look and Apache's bind: another one.
    }
    // No destructor runs for an object whose constructor throws, so the folder is removed here.
    std::error_code ignored;
    fs::remove_all(base_, ignored);
    throw std::runtime_error("Apache did not start: " + log);
}

ApacheServer::~ApacheServer() {
    stop();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
}

// The server starts on the first call and is stopped when the program exits normally. If the
// constructor throws, the next call tries again.
ApacheServer& ApacheServer::shared() {
    static ApacheServer server;
    return server;
}

std::string ApacheServer::davURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dav/"; }
std::string ApacheServer::smallURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/small/"; }

// A folder that already exists is kept with its contents, and its whole tree is given to the
// server again.
fs::path ApacheServer::makeFolder(const std::string& name) const {
    fs::path folder = davFolder_ / name;
    fs::create_directories(folder);
    giveToServer(folder);
    return folder;
}

// Without root the server runs as the current user and already owns the files, so there is nothing
// to do.
void ApacheServer::giveToServer(const fs::path& folder) const {
    if (!asRoot_) return;
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) throw std::runtime_error("no user nobody");
    gid_t group = nobody->pw_gid;
    if (struct group* nogroup = ::getgrnam("nogroup")) group = nogroup->gr_gid;
    chownTree(folder, nobody->pw_uid, group);
}

bool ApacheServer::start(std::string& log) {
    port_ = unusedPort();
    std::string modules = apacheModules;
    std::string config;
    config += "ServerRoot " + base_.string() + "\n";
    config += "ServerName 127.0.0.1\n";
    config += "Listen 127.0.0.1:" + std::to_string(port_) + "\n";
    config += "PidFile " + (base_ / "httpd.pid").string() + "\n";
    config += "ErrorLog /dev/stderr\nLogLevel warn\n";
    for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "dav",
                               "dav_fs", "alias"}) {
        // For example, "dav_fs" becomes "LoadModule dav_fs_module
        // /usr/lib/apache2/modules/mod_dav_fs.so".
        config += std::string("LoadModule ") + module + "_module " + modules + "/mod_" + module + ".so\n";
    }
    if (asRoot_) config += "User nobody\nGroup nogroup\n";
    // The numbers go together: 2 processes of 32 threads make the 64 workers.
    config += "StartServers 1\nServerLimit 2\nThreadsPerChild 32\nMaxRequestWorkers 64\n";
    config += "KeepAlive On\nMaxKeepAliveRequests 0\nKeepAliveTimeout 30\nTimeout 60\n";
    config += "DavLockDB " + (base_ / "lock" / "davlock").string() + "\n";
    // Appends to config by reference. A limit of 0 writes no LimitRequestBody line, so only the
    // small folder gets one from here.
    auto location = [&](const std::string& alias, const fs::path& folder, std::size_t limit) {
        config += "Alias /" + alias + " " + folder.string() + "\n";
        config += "<Directory " + folder.string() + ">\n";
        config += "  Dav On\n  AuthType Basic\n  AuthName quillary\n";
        config += "  AuthUserFile " + (base_ / "htpasswd").string() + "\n  Require valid-user\n";
        if (limit > 0) config += "  LimitRequestBody " + std::to_string(limit) + "\n";
        config += "</Directory>\n";
    };
    location("dav", davFolder_, 0);
    location("small", smallFolder_, smallBodyLimit);
    writeText(base_ / "httpd.conf", config);

    int pipeFDs[2];
    // Both ends close on exec, but the copy dup2 makes as stderr does not, so Apache holds the
    // write end only as its stderr.
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    std::string configFile = (base_ / "httpd.conf").string();
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        // The server ends with the test, whatever ends the test.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the death signal would never come; a
        // changed parent id reveals that.
        if (::getppid() != parent) ::_exit(1);
        ::dup2(pipeFDs[1], STDERR_FILENO);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        // In the foreground Apache stays the process that was forked, so pid_ is the one stop must
        // signal and reap.
        const char* argv[] = {apacheBinary, "-f", configFile.c_str(), "-DFOREGROUND", nullptr};
        ::execv(apacheBinary, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(pipeFDs[1]);
    pid_ = pid;
    errorLog_ = pipeFDs[0];

    // Until Apache says it serves, or ends.
    std::string seen;
    char buffer[4096];
    bool ready = false;
    for (;;) {
        ssize_t got = ::read(errorLog_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // The parent has closed its write end, so a server that dies ends the read with 0 instead
        // of leaving it blocked.
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
        // The whole text so far is searched, since the message may be split between two reads.
        if (seen.find("resuming normal operations") != std::string::npos) {
            ready = true;
            break;
        }
    }
    if (!ready) {
        log = seen;
        stop();
        return false;
    }
    // Apache goes on logging; the pipe is drained so it never blocks on it.
    drain_ = std::thread([fd = errorLog_] {
        // The thread works on its own copy of the descriptor, not on the member that stop resets.
        char sink[4096];
        for (;;) {
            ssize_t got = ::read(fd, sink, sizeof sink);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
        }
    });
    return true;
}

// The order matters: the drain thread returns only at end of file, which needs the server gone,
// and the descriptor must stay open until that thread is joined. Each step checks its own state,
// so a second call does nothing.
void ApacheServer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();
    if (errorLog_ >= 0) {
        ::close(errorLog_);
        errorLog_ = -1;
    }
}

}  // namespace quillary::cloud::target::testing
