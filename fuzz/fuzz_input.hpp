#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace kestrim::fuzz {

// Reads a fuzzer's input front to back; past its end every read gives 0, so a short input is
// still a whole (if dull) case and no target has to test for the end after each read.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    [[nodiscard]] bool empty() const { return at_ >= bytes_.size(); }
    [[nodiscard]] std::size_t left() const { return empty() ? 0 : bytes_.size() - at_; }

    [[nodiscard]] std::uint8_t byte() { return empty() ? 0 : bytes_[at_++]; }

    // A little-endian 32-bit value.
    [[nodiscard]] std::uint32_t word() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        }
        return v;
    }

    // Up to `most` bytes, fewer when the input runs out.
    [[nodiscard]] std::span<const std::uint8_t> bytes(std::size_t most) {
        const std::size_t n = most < left() ? most : left();
        const auto out = bytes_.subspan(at_, n);
        at_ += n;
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// A broken property: say which and stop, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

}  // namespace kestrim::fuzz
