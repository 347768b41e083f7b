#pragma once

// The editor's commands as the helper reads them (the wire is HelperProtocol.h). The helper reads
// them itself, in plain C++: a JavaScriptCore context in its process keeps WebKit from ever loading.

#include <map>
#include <string>
#include <string_view>

namespace tarvex::webview::helper
{
/** A command's fields by key, each value as text: a string's characters, or a bare number, true,
    false or null as written. */
using Command = std::map<std::string, std::string>;

/** Reads text as one flat JSON object whose values are strings or bare words (numbers, true, false,
    null; letters, digits, '+', '-' and '.', not checked further), with spaces, tabs and line breaks
    between the tokens. Strings decode \n \r \t \b \f \a and \uXXXX (a surrogate pair is one
    character, a lone half U+FFFD, all as UTF-8); any other escaped character stands for itself, and
    other bytes are kept as they are. Of a key given twice the last value counts. Anything else (a
    nested object or array, a missing or extra comma, text that ends early or goes on after the
    object, bad hex digits) is no command: false, with command holding the fields read before the
    fault. Reads only within text and never recurses, whatever its length or nesting. */
bool readCommand(std::string_view text, Command& command);

/** The field's text, empty when the command has none. */
std::string stringField(const Command& command, const char* name);

/** The field's text as a decimal integer, read as strtoll reads it (0 when it does not start with
    one); −1 when the command has no such field or it is empty. */
long long numberField(const Command& command, const char* name);

/** True when the field's text is true (the bare word, or the string). */
bool boolField(const Command& command, const char* name);
} // namespace tarvex::webview::helper
