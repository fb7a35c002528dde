// A small JSON writer for the tool's --json output: one document, keys in
// the order written.
#ifndef ZELVAR_CLP_JSON_H
#define ZELVAR_CLP_JSON_H

#include <stdint.h>

#include <string>

namespace zclp {

class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // The key of the next value in an object.
    JsonWriter& Key(const std::string& key);
    JsonWriter& String(const std::string& value);
    JsonWriter& Integer(int64_t value);
    JsonWriter& Unsigned(uint64_t value);
    JsonWriter& Number(double value);  // null when not finite
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    const std::string& text() const { return text_; }

private:
    void Separate();
    std::string text_;
    bool first_ = true;  // no value yet in the current object or array
    bool afterKey_ = false;
};

// text as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);

}  // namespace zclp

#endif
