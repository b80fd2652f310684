// The process that the kill test kills: opens a fast-mode vault and saves it in a loop, one new
// file per save. Before each save it prints "begin <n>", and only after the save has returned
// "done <n>", each line written straight to the pipe, so the test knows which saves completed.
//
// Usage: dolbrix_save_loop <vault> <password> <scratch folder> [named|unnamed]
// With "named", the saves write a named temporary file, as where the folder cannot make unnamed
// files.
// A vault that does not exist yet is created in fast mode; the next file number is the number of
// files the vault already holds.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/format/container.h"
#include "core/io/unnamed_file.h"
#include "core/vfs/vfs.h"
#include "save_loop_content.h"

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    // One write per line: a kill can never leave half a line behind a "done".
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::_Exit(3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <vault> <password> <scratch folder> [named|unnamed]\n",
                     argv[0]);
        return 2;
    }
    dolbrix::io::allow_unnamed_files(argc != 5 || std::string(argv[4]) != "named");
    const std::filesystem::path vault = argv[1];
    const std::string password = argv[2];
    const std::filesystem::path scratch = argv[3];
    try {
        const bool is_new = !std::filesystem::exists(vault);
        auto container = std::make_unique<dolbrix::VaultContainer>(vault);
        container->open();
        if (is_new) {
            container->create_new(password, true);
        }
        dolbrix::VirtualFileSystem vfs(std::move(container));
        vfs.load(password);
        say("loaded " + std::to_string(vfs.get_file_count()));
        for (int n = static_cast<int>(vfs.get_file_count());; ++n) {
            const std::filesystem::path source = scratch / ("source-" + std::to_string(n));
            {
                std::ofstream out(source, std::ios::binary | std::ios::trunc);
                out << dolbrix::testing::save_loop_content(n);
            }
            vfs.add_file(source, dolbrix::testing::save_loop_name(n));
            say("begin " + std::to_string(n));
            vfs.save(password);
            say("done " + std::to_string(n));
            std::filesystem::remove(source);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "save loop failed: %s\n", e.what());
        return 1;
    }
}
