/*
 * Tests by use that the libraries the program relies on work, and reports those that do not. Each
 * probe does a small real job with fixed data: an encryption round trip, a toolkit start, a key
 * derivation, an image decode. default_dependency_probes() pairs them with display names and
 * package names, and check_dependencies() runs the list it is given and writes to the stream only
 * when something is missing. The toolkit is tried in a forked child, because a failed start would
 * end the process.
 */
#include "ui/gui/dependency_check.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QWidget>

#include <argon2.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dolbrix {
namespace {

// These deleters let unique_ptr release the OpenSSL objects on each early return below.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Cipher = std::unique_ptr<EVP_CIPHER, CipherFree>;

// One GCM pass over `in` (encrypting or decrypting); the tag is written after encryption and
// checked after decryption. Returns false on any failure, a tag mismatch included.
bool gcm_pass(const EVP_CIPHER* cipher, bool encrypt, const std::array<unsigned char, 32>& key,
              const std::array<unsigned char, 12>& iv, const std::array<unsigned char, 16>& in,
              std::array<unsigned char, 16>& out, std::array<unsigned char, 16>& tag) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        return false;
    }
    const int enc = encrypt ? 1 : 0;
    // No IV length is set: the 12 bytes of iv are GCM's default.
    if (EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.data(), enc, nullptr) != 1) {
        return false;
    }
    int len = 0;
    // GCM output is as long as its input, so 16 bytes in must give 16 bytes out.
    if (EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) !=
            1 ||
        len != static_cast<int>(in.size())) {
        return false;
    }
    // The expected tag has to be in place before the final step, which compares it with the
    // computed one and fails on a difference.
    if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG,
                                        static_cast<int>(tag.size()), tag.data()) != 1) {
        return false;
    }
    int final_len = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + len, &final_len) != 1) {
        return false;
    }
    // The tag exists only once the final step is done, so it is read after it.
    if (encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG,
                                       static_cast<int>(tag.size()), tag.data()) != 1) {
        return false;
    }
    return true;
}

// A 2x2 RGB image: red, green / blue, white.
constexpr unsigned char TINY_PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
    0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0xc0, 0x00, 0xc2, 0x0c, 0xff, 0x81, 0x00, 0x00, 0x1f, 0xee, 0x05, 0xfb, 0x0b,
    0xd9, 0x68, 0x8b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Runs in the forked child: a QApplication on the platform Qt would choose, and one widget
// with a native window. A missing or broken plugin makes Qt abort, which ends the child only.
[[noreturn]] void start_toolkit_in_child() {
    // QApplication keeps references to argc and argv, so they are declared outside the block and
    // outlive it.
    int argc = 1;
    char name[] = "dolbrix";
    char* argv[] = {name, nullptr};
    {
        QApplication app(argc, argv);
        QWidget widget;
        // Asking for the window id forces the native window into being without showing it.
        widget.winId();
    }
    // _exit skips the exit handlers and static destructors inherited from the parent, which are
    // the parent's to run.
    _exit(0);
}

}  // namespace

bool probe_aes_gcm() {
    Cipher cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    if (!cipher) {
        return false;
    }
    const std::array<unsigned char, 32> key{1, 2, 3, 4, 5, 6, 7, 8};
    const std::array<unsigned char, 12> iv{9, 10, 11, 12};
    const std::array<unsigned char, 16> plain{'d', 'o', 'l', 'b', 'r', 'i', 'x'};
    std::array<unsigned char, 16> sealed{};
    std::array<unsigned char, 16> tag{};
    std::array<unsigned char, 16> opened{};
    if (!gcm_pass(cipher.get(), true, key, iv, plain, sealed, tag)) {
        return false;
    }
    // A cipher that merely copied its input would pass the round trip, so the sealed bytes must
    // also differ from the plain ones. Decryption takes the tag from the first pass, which tests
    // the tag check as well.
    if (sealed == plain || !gcm_pass(cipher.get(), false, key, iv, sealed, opened, tag)) {
        return false;
    }
    return opened == plain;
}

bool probe_widget_toolkit() {
    // With an application already running nothing is forked. A plain QCoreApplication counts as a
    // failure, since widgets need a QApplication.
    if (QCoreApplication::instance() != nullptr) {
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    }
    // The child must not repeat output that is still buffered here.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        start_toolkit_in_child();
    }
    int status = 0;
    pid_t waited = 0;
    // A signal can interrupt the wait before the child has ended; the wait is then repeated, so
    // the child is always collected.
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A child ended by abort() has not exited normally, so WIFEXITED is false and the probe fails.
    // A normal exit with a status other than 0 fails too.
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool probe_argon2() {
    const char password[] = "probe";
    const std::uint8_t salt[16] = {'d', 'o', 'l', 'b', 'r', 'i', 'x', '-',
                                   's', 'a', 'l', 't', '-', '1', '6', 'b'};
    std::array<std::uint8_t, 32> key{};
    // One pass, 8 KiB and one lane, the least memory Argon2 accepts, keep the probe quick. The
    // length leaves out the terminating zero: "probe" counts 5 bytes.
    const int rc = argon2id_hash_raw(1, 8, 1, password, sizeof password - 1, salt, sizeof salt,
                                     key.data(), key.size());
    if (rc != ARGON2_OK) {
        return false;
    }
    // The key starts as zeros, so one byte that is not zero shows that the call wrote a result.
    for (const std::uint8_t b : key) {
        if (b != 0) {
            return true;
        }
    }
    return false;
}

bool probe_png_images() {
    if (!QImageReader::supportedImageFormats().contains("png")) {
        return false;
    }
    QByteArray bytes(reinterpret_cast<const char*>(TINY_PNG), sizeof TINY_PNG);
    QBuffer buffer(&bytes);
    // The reader opens the buffer itself. The buffer only points to bytes, so both must live until
    // read() is done.
    QImageReader reader(&buffer, "png");
    const QImage image = reader.read();
    if (image.isNull() || image.size() != QSize(2, 2)) {
        return false;
    }
    // pixelColor takes x before y: (1, 0) is the top right pixel, green, and (0, 1) the bottom
    // left one, blue.
    return image.pixelColor(0, 0) == QColor(255, 0, 0) &&
           image.pixelColor(1, 0) == QColor(0, 255, 0) &&
           image.pixelColor(0, 1) == QColor(0, 0, 255) &&
           image.pixelColor(1, 1) == QColor(255, 255, 255);
}

std::vector<DependencyProbe> default_dependency_probes() {
    return {
        {"OpenSSL (AES-256-GCM)", "libssl3", probe_aes_gcm},
        {"Qt 6 Widgets (platform plugin)", "libqt6widgets6 qt6-qpa-plugins", probe_widget_toolkit},
        {"libargon2 (Argon2id)", "libargon2-1", probe_argon2},
        {"Qt image support (PNG)", "libqt6gui6", probe_png_images},
    };
}

// Returns true and writes nothing when all are present, which includes an empty list. If only the
// toolkit fails, the report names "Qt 6 Widgets (platform plugin)" and suggests "sudo apt-get
// install libqt6widgets6 qt6-qpa-plugins".
bool check_dependencies(const std::vector<DependencyProbe>& probes, std::ostream& out) {
    std::vector<const DependencyProbe*> missing;
    for (const DependencyProbe& probe : probes) {
        // Every probe runs, so the report names all that are missing at once.
        const bool present = probe.present && probe.present();
        if (!present) {
            missing.push_back(&probe);
        }
    }
    if (missing.empty()) {
        return true;
    }
    out << "Error: Missing required dependencies:\n";
    std::string packages;
    for (const DependencyProbe* probe : missing) {
        out << "  - " << probe->name << "\n";
        if (!probe->packages.empty()) {
            // Each entry brings its own leading space, so the text can follow "install" directly.
            // It stays empty when no missing component names a package, and the general advice is
            // printed instead.
            packages += " " + probe->packages;
        }
    }
    out << "\n";
    if (packages.empty()) {
        out << "Install the missing components and start Dolbrix again.\n";
    } else {
        out << "Install them and start Dolbrix again, for example with:\n"
            << "  sudo apt-get install" << packages << "\n";
    }
    out.flush();
    return false;
}

}  // namespace dolbrix
