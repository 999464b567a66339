#pragma once
// The codec file: a line-oriented text description of one codec (machine/codecs/README.md).
// Parsing never throws; a bad file gives the first error with its line number.
#include <optional>
#include <string>
#include <string_view>

#include "hdaudio/codec_description.h"

namespace sim {

struct CodecFileError {
    std::string source;
    int line = 0;                 // 0 when the error is not on one line (an unreadable file)
    std::string message;

    std::string Text() const;     // "source:line: message"
};

struct CodecFileResult {
    std::optional<CodecDescription> codec;
    CodecFileError error;

    bool Ok() const { return codec.has_value(); }
};

class CodecFile {
public:
    static CodecFileResult Parse(std::string_view text, const std::string& source);
    static CodecFileResult Load(const std::string& path);
};

}  // namespace sim
