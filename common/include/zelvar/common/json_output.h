// The tools' --json output: one JSON document a line, written with
// nlohmann-json. Objects keep their keys in the order they are set.
//
// Strings come from the camera (device IDs, register texts, description
// texts) and may hold any bytes. The printed line is always UTF-8: valid UTF-8
// passes through as it is, and each byte that does not start or continue a
// valid UTF-8 sequence, or a sequence cut short, becomes U+FFFD (nlohmann's
// error_handler_t::replace). Control characters are escaped (\n, \u0001).
#ifndef ZELVAR_COMMON_JSON_OUTPUT_H
#define ZELVAR_COMMON_JSON_OUTPUT_H

#include <stdio.h>

#include <string>

#include <nlohmann/json.hpp>

namespace zelvar::common {

using JsonDocument = nlohmann::ordered_json;

// document in its compact form, ending in "\n".
std::string JsonLine(const JsonDocument& document);

// text as a JSON string, or null when it is empty (a fact not known).
JsonDocument JsonTextOrNull(const std::string& text);

// Writes JsonLine(document) to out.
void PrintJsonLine(const JsonDocument& document, FILE* out = stdout);

}  // namespace zelvar::common

#endif
