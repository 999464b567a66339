#pragma once
// The rewriter of an INI file's custom registry lines: a TEMP copy with ordinary lines, and the bit
// fields applied after the copy is installed.
namespace dvprep {

class CINICustomFile {
public:
    CINICustomFile() = default;
};

}  // namespace dvprep
