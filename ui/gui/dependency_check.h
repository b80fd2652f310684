#pragma once
// The start-up check of the components the program cannot run without. Each component is
// probed for real (a tiny encryption, a key derivation, a toolkit start, a PNG decode), so a
// library that is installed but unusable counts as missing too.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace dolbrix {

struct DependencyProbe {
    std::string name;      // shown in the report, e.g. "libargon2 (Argon2id)"
    std::string packages;  // the Debian packages that provide it, for the install hint
    std::function<bool()> present;
};

// OpenSSL offers AES-256-GCM, and a 16-byte message encrypts and decrypts under it.
bool probe_aes_gcm();
// The Qt platform plugin and the widgets start. When this process already runs a QApplication
// that is proof enough; otherwise a short-lived child process builds one, so that a plugin
// that aborts the process takes down the child only.
bool probe_widget_toolkit();
// libargon2 derives a 32-byte Argon2id key with tiny costs.
bool probe_argon2();
// Qt lists PNG among its image formats and decodes a small embedded PNG correctly.
bool probe_png_images();

// The four probes in the order in which they run: cipher, toolkit, Argon2, images.
std::vector<DependencyProbe> default_dependency_probes();

// Runs every probe. Returns true when all are present; otherwise writes the missing-component
// report to `out` (the missing ones in probe order, then an empty line and an install hint)
// and returns false.
bool check_dependencies(const std::vector<DependencyProbe>& probes, std::ostream& out);

}  // namespace dolbrix
