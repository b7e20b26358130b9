#include "kestrim/devices/terminfo.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

// Last: the library's header defines a macro for every capability name.
#include <term.h>

namespace kestrim::platform {
namespace {

// A string capability is absent as a null pointer and cancelled as the pointer value -1.
const char* string_of(const char* capability) {
    const char* value = tigetstr(capability);
    return value != nullptr && reinterpret_cast<std::intptr_t>(value) != -1 ? value : nullptr;
}

bool string_is(const char* capability, std::string_view value) {
    const char* s = string_of(capability);
    return s != nullptr && std::string_view{s} == value;
}

bool string_starts(const char* capability, std::string_view prefix) {
    const char* s = string_of(capability);
    return s != nullptr && std::string_view{s}.starts_with(prefix);
}

bool has_string(const char* capability) {
    return string_of(capability) != nullptr;
}

// The capability's value, copied before the entry is freed; empty when it has none.
std::string copy_of(const char* capability) {
    const char* value = string_of(capability);
    return value != nullptr ? std::string{value} : std::string{};
}

// The entry as the library gives it, read on the caller's stack.
std::optional<TerminfoEntry> read_entry(const std::string& name) {
    // With somewhere to put the error, setupterm reports it instead of printing and exiting.
    // No descriptor: nothing is asked of a terminal, only the database is read.
    int error = 0;
    if (setupterm(name.c_str(), -1, &error) != 0) {
        return error == 1 ? std::optional<TerminfoEntry>{TerminfoEntry{}} : std::nullopt;
    }
    const int colors = tigetnum("colors");
    const TerminfoEntry entry{.cursor_addressing = has_string("cup"),
                              .erase_characters = has_string("ech"),
                              .background_color_erase = tigetflag("bce") > 0,
                              .colors = colors > 0 ? colors : 0,
                              .acsc = copy_of("acsc"),
                              .smacs = copy_of("smacs"),
                              .rmacs = copy_of("rmacs"),
                              .enacs = copy_of("enacs"),
                              .ansi_cursor_addressing = string_starts("cup", "\x1b[%i%p1%d;"),
                              .line_feed_down = string_is("cud1", "\n"),
                              .last_column_wraps = tigetflag("am") > 0,
                              .holds_wrap = tigetflag("xenl") > 0,
                              .inserts_blank = has_string("ich1") || has_string("ich")};
    del_curterm(cur_term);
    return entry;
}

// The library's set-up reads an entry into buffers on the stack, more than a small stack limit
// leaves (`ulimit -s 96` is too little), and a stack overflow there would end the program
// before it says anything. So it runs on a thread with a stack of this size, mapped for it
// (below a guard page that no access may reach), whatever the limit.
constexpr std::size_t library_stack = std::size_t{1} << 20;

struct Reading {
    const std::string& name;
    std::optional<TerminfoEntry> entry{};
    std::exception_ptr failure{};  // no memory for the entry's strings: thrown on the caller's side
};

void* read_on_its_own_stack(void* reading) {
    auto& r = *static_cast<Reading*>(reading);
    try {
        r.entry = read_entry(r.name);
    } catch (...) {
        r.failure = std::current_exception();
    }
    return nullptr;
}

// A stack for the reader, unmapped with it.
class Stack {
public:
    Stack() {
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* base = ::mmap(nullptr, page_ + library_stack, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) {
            throw TerminfoUnreadable{errno};
        }
        base_ = static_cast<char*>(base);
        ::mprotect(base_, page_, PROT_NONE);
    }
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    ~Stack() { ::munmap(base_, page_ + library_stack); }
    [[nodiscard]] void* top_of_guard() const { return base_ + page_; }

private:
    std::size_t page_ = 0;
    char* base_ = nullptr;
};

}  // namespace

std::optional<TerminfoEntry> read_terminfo(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;  // the library would take that to mean TERM
    }
    const Stack stack;
    Reading reading{.name = name};
    pthread_attr_t attributes{};
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack.top_of_guard(), library_stack);
    pthread_t reader{};
    const int error = pthread_create(&reader, &attributes, read_on_its_own_stack, &reading);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        throw TerminfoUnreadable{error};
    }
    pthread_join(reader, nullptr);
    if (reading.failure) {
        std::rethrow_exception(reading.failure);
    }
    return reading.entry;
}

}  // namespace kestrim::platform
