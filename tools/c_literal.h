// Writing bytes as C++ string literals for generated sources.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tools {

// Every byte outside plain printable ASCII becomes a three-digit octal
// escape, so no escape can swallow the character after it. Lines are broken
// every 100 source bytes to keep the file readable by editors and diff.
inline void write_string_literal(std::ostream& out, std::string_view bytes) {
    std::size_t line = 0;
    out << '"';
    for (unsigned char c : bytes) {
        if (line >= 100) {
            out << "\"\n    \"";
            line = 0;
        }
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            line += 1;
        } else {
            static const char digits[] = "01234567";
            out << '\\' << digits[(c >> 6) & 7] << digits[(c >> 3) & 7] << digits[c & 7];
            line += 4;
        }
    }
    out << '"';
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the output only when its text changed, so an unchanged input does
// not make everything that includes or compiles it rebuild.
inline void write_if_changed(const std::string& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == text) return;
        }
    }
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot replace " + path);
}

}  // namespace tools
