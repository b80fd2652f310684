#pragma once
// The files that the save-loop helper stores, one per save: "/f<n>.bin" with bytes that depend
// only on n, so that the test can check every stored file without talking to the helper; and the
// loops of changes it makes to a format-2 vault.

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dolbrix::testing {

inline std::string save_loop_name(int n) {
    return "/f" + std::to_string(n) + ".bin";
}

// Incompressible, so that each save really writes its whole blob; 4 to 36 KiB.
inline std::string save_loop_content(int n) {
    std::mt19937 random(static_cast<std::uint32_t>(n) * 2654435761U + 17U);
    const std::size_t size = 4096 + static_cast<std::size_t>(n) * 7919 % 32768;
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

}  // namespace dolbrix::testing

// ---- the format-2 loops ----
//
// Each loop repeats one kind of change of a format-2 vault, one operation per step, so that a
// kill can fall into any of them. The vault's content after m operations depends on m alone: the
// helper finds m again from what a vault holds, and the test knows which contents a kill during
// operation m may leave (after m or after m + 1 operations).

namespace dolbrix::testing {

enum class LoopKind { add, remove, password, compact, upgrade };

inline const char* loop_kind_name(LoopKind kind) {
    switch (kind) {
        case LoopKind::add:
            return "add";
        case LoopKind::remove:
            return "remove";
        case LoopKind::password:
            return "password";
        case LoopKind::compact:
            return "compact";
        case LoopKind::upgrade:
            return "upgrade";
    }
    return "?";
}

inline std::optional<LoopKind> loop_kind_of(std::string_view name) {
    for (const LoopKind kind : {LoopKind::add, LoopKind::remove, LoopKind::password,
                                LoopKind::compact, LoopKind::upgrade}) {
        if (name == loop_kind_name(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

// A password change loop switches between two passwords.
inline std::string loop_password(const std::string& base, int which) {
    return which == 0 ? base : base + " (nytt)";
}

// What a vault of a loop holds.
struct LoopState {
    std::set<int> files;  // the numbers of the files it holds (see save_loop_name)
    int format = 2;
    int password = 0;  // which of the loop's passwords opens it
    int next = 0;      // the number of the next file to add
    friend bool operator==(const LoopState&, const LoopState&) = default;
};

inline LoopState loop_start(LoopKind kind) {
    LoopState state;
    state.format = kind == LoopKind::upgrade ? 1 : 2;
    return state;
}

// One operation: files added and removed, then one save: a plain one, a password change (its
// key slot rewritten), a compaction or a conversion to `convert_to`.
struct LoopOp {
    std::vector<int> add;
    std::vector<int> remove;
    bool change_password = false;
    bool compact = false;
    int convert_to = 0;
};

// Operation m (0 for the first) of the loop, `state` being what the vault holds before it:
//  add       one file added each time;
//  remove    two files added, then the oldest one removed, and so on;
//  password  a file added, then the password changed, and so on;
//  compact   two files added, then the newer of them removed and the vault compacted;
//  upgrade   a file added (to a vault of format 1 at first), then the vault converted to the
//            other format, and so on: an upgrade at every fourth operation.
inline LoopOp loop_op(LoopKind kind, int m, const LoopState& state) {
    LoopOp op;
    const bool second = m % 2 == 1;
    switch (kind) {
        case LoopKind::add:
            op.add = {state.next};
            break;
        case LoopKind::remove:
            if (m % 3 == 2 && !state.files.empty()) {
                op.remove = {*state.files.begin()};
            } else {
                op.add = {state.next};
            }
            break;
        case LoopKind::password:
            second ? void(op.change_password = true) : void(op.add = {state.next});
            break;
        case LoopKind::compact:
            if (second && !state.files.empty()) {
                op.remove = {*state.files.rbegin()};
                op.compact = true;
            } else {
                op.add = {state.next, state.next + 1};
            }
            break;
        case LoopKind::upgrade:
            second ? void(op.convert_to = 3 - state.format) : void(op.add = {state.next});
            break;
    }
    return op;
}

inline LoopState loop_apply(LoopState state, const LoopOp& op) {
    for (const int n : op.add) {
        state.files.insert(n);
        state.next = n + 1;
    }
    for (const int n : op.remove) {
        state.files.erase(n);
    }
    state.password ^= op.change_password ? 1 : 0;
    state.format = op.convert_to != 0 ? op.convert_to : state.format;
    return state;
}

// The content after m operations.
inline LoopState loop_state(LoopKind kind, int m) {
    LoopState state = loop_start(kind);
    for (int i = 0; i < m; ++i) {
        state = loop_apply(state, loop_op(kind, i, state));
    }
    return state;
}

// How many operations led to `held` (its `next` not counted), or none when no number of them
// does. Each loop's vault holds at least one file for every four operations.
inline std::optional<int> loop_step_of(LoopKind kind, const LoopState& held) {
    LoopState state = loop_start(kind);
    const int most = 4 * static_cast<int>(held.files.size()) + 8;
    for (int m = 0; m <= most; ++m) {
        if (state.files == held.files && state.format == held.format &&
            state.password == held.password) {
            return m;
        }
        state = loop_apply(state, loop_op(kind, m, state));
    }
    return std::nullopt;
}

}  // namespace dolbrix::testing
