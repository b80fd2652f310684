/*
 * Turns a descriptor, a file or the terminal into a Password, all through read_line. The entry
 * points differ in where the descriptor comes from and in the name given to it in error messages;
 * the terminal one also switches echo off around the read and back on afterwards.
 */
#include "cli/password.h"

#include "core/error.h"
#include "core/io/fd_io.h"
#include "core/io/unique_fd.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace dolbrix::cli {
namespace {

// Reads byte by byte up to the first newline, so nothing after it is consumed from a shared
// descriptor and no stdio buffer keeps a copy of the password.
Password read_line(int fd, const std::string& what) {
    SecureBytes bytes;
    for (;;) {
        unsigned char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            // A signal arrived before a byte did, so nothing is lost by reading again.
            if (errno == EINTR) {
                continue;
            }
            // Building the message may allocate and so change errno; hence the copy first.
            const int err = errno;
            throw std::runtime_error("cannot read the password from " + what + ": " +
                                     system_text(err));
        }
        // End of input also ends a line, so a file without a final newline works. A lone newline
        // gives an empty password, while no bytes at all is an error.
        if (n == 0 || c == '\n') {
            if (n == 0 && bytes.empty()) {
                throw std::runtime_error("no password given on " + what);
            }
            break;
        }
        bytes.push_back(c);
    }
    // For lines ending in CR LF: "abc\r\n" gives "abc". One CR at most is removed.
    if (!bytes.empty() && bytes.back() == '\r') {
        bytes.pop_back();
    }
    return Password(std::move(bytes));
}

}  // namespace

Password read_password_fd(int fd) {
    return read_line(fd, "file descriptor " + std::to_string(fd));
}

Password read_password_file(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        throw std::runtime_error("cannot open password file " + path + ": " + system_text(err));
    }
    return read_line(fd.get(), path);
}

Password read_password_tty(const std::string& prompt) {
    const UniqueFd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    const int fd = tty.get();
    if (!tty) {
        throw std::runtime_error(
            "no terminal to ask for the password; use --password-fd or --password-file");
    }
    termios saved{};
    // When the settings cannot be read there is nothing to restore later, so they are left alone.
    const bool is_tty = ::tcgetattr(fd, &saved) == 0;
    if (is_tty) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // ECHONL still echoes the newline while ECHO is off, so later output starts on a fresh
        // line after Enter.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    // A prompt that cannot be shown does not stop the reading.
    (void)io::write_all(fd, as_bytes(prompt));
    // Echo must come back on both ways out, or the user's shell would be left not showing what is
    // typed.
    try {
        Password p = read_line(fd, "the terminal");
        if (is_tty) {
            ::tcsetattr(fd, TCSAFLUSH, &saved);
        }
        return p;
    } catch (...) {
        if (is_tty) {
            ::tcsetattr(fd, TCSAFLUSH, &saved);
        }
        throw;
    }
}

}  // namespace dolbrix::cli
