// Writes the page's copy of the facts it shares with the C++ code, taken from the code's own
// constants, so that no one keeps it by hand: the script's module of them, and the page's HTML
// with each @name@ in its template replaced by the fact of that name. Run by the build (under
// node, which emscripten's programs run on).
//
//   write_page_facts FACTS_JS TEMPLATE_HTML PAGE_HTML
#include <array>
#include <cctype>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "kestrim/console/console.hpp"
#include "kestrim/raster/raster.hpp"
#include "page_facts.hpp"

namespace {

namespace web = kestrim::web;

struct Fact {
    std::string_view name;
    long long value;
};

constexpr kestrim::raster::CursorMark cursor_mark{};

constexpr std::array facts{
    Fact{"screenWidth", kestrim::raster::image_width},
    Fact{"screenHeight", kestrim::raster::image_height},
    Fact{"screenColumns", kestrim::console::screen_cols},
    Fact{"cursorWidth", cursor_mark.width},
    Fact{"cursorHeight", cursor_mark.height},
    Fact{"screenBytes", web::screen_bytes},
    Fact{"keyField", web::key_field},
    Fact{"modifierCtrl", web::modifier_ctrl},
    Fact{"modifierAlt", web::modifier_alt},
    Fact{"modifierMeta", web::modifier_meta},
    Fact{"keyTaken", web::key_taken},
    Fact{"keyQueued", web::key_queued},
    Fact{"keyStop", web::key_stop},
    Fact{"maxLine", kestrim::console::max_line},
};

std::optional<long long> fact(std::string_view name) {
    for (const Fact& f : facts) {
        if (f.name == name) {
            return f.value;
        }
    }
    return std::nullopt;
}

std::string facts_module() {
    std::string out =
        "// The page's copy of facts of the C++ code, written by the build from its constants\n"
        "// (web/src/write_page_facts.cpp): change those, not this.\n";
    for (const Fact& f : facts) {
        out += "export const " + std::string(f.name) + " = " + std::to_string(f.value) + ";\n";
    }
    return out;
}

bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// The template with its @name@ filled in; a name that is no fact is an error, so that a typo
// cannot reach the page.
std::optional<std::string> filled(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t open = text.find('@'); open != std::string_view::npos;
         open = text.find('@', at)) {
        out += text.substr(at, open - at);
        std::size_t close = open + 1;
        while (close < text.size() && name_char(text[close])) {
            ++close;
        }
        if (close == open + 1 || close == text.size() || text[close] != '@') {
            out += '@';  // one that starts no name is the template's own
            at = open + 1;
            continue;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const auto value = fact(name);
        if (!value) {
            std::cerr << "write_page_facts: @" << name << "@ is no fact of the page\n";
            return std::nullopt;
        }
        out += std::to_string(*value);
        at = close + 1;
    }
    return out + std::string(text.substr(at));
}

bool written(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    if (!file) {
        std::cerr << "write_page_facts: cannot write " << path << '\n';
    }
    return static_cast<bool>(file);
}

int write(const char* facts_path, const char* template_path, const char* page_path) {
    std::ifstream in(template_path, std::ios::binary);
    if (!in.is_open()) {
        std::cerr << "write_page_facts: cannot read " << template_path << '\n';
        return 1;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto page = filled(text);
    return page && written(facts_path, facts_module()) && written(page_path, *page) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: write_page_facts FACTS_JS TEMPLATE_HTML PAGE_HTML\n";
        return 2;
    }
    try {
        return write(argv[1], argv[2], argv[3]);
    } catch (const std::exception& error) {  // out of memory: the build stops, saying so
        std::cerr << "write_page_facts: " << error.what() << '\n';
        return 1;
    }
}
