// The header fields of mail: finding a field and its value, comments,
// encoded words, media types and their parameters, boundary lines.
#ifndef TOLVEX_JOINER_MAIL_FIELDS_H
#define TOLVEX_JOINER_MAIL_FIELDS_H

#include <string>
#include <string_view>

namespace tolvex::joiner {

// True when the line begins a header field: a name of printable characters
// but ':' followed by ':'.
bool header_field_line(std::string_view line);
// The value of the first field called `name` (in any case) in `fields`,
// unfolded fields one a line; blanks at either end taken off.
std::string header_value(std::string_view fields, std::string_view name);
// A field value without its comments ("(...)", nested, outside quoted
// strings), blanks at either end taken off.
std::string without_comments(std::string_view value);
// Encoded words (=?charset?B?...?= and =?charset?Q?...?=) of a Subject
// decoded: UTF-8 and US-ASCII as they are, ISO-8859-1 converted to UTF-8;
// blanks between two encoded words dropped.  A word of another charset or
// that does not decode is kept as it stands.
std::string decoded_header_text(std::string_view value);
// "type/subtype" of a Content-Type value, in lower case.
std::string media_type(std::string_view content_type);
// A parameter of a Content-Type value by its name in any case, a quoted
// value unquoted; empty when absent.
std::string header_parameter(std::string_view content_type, std::string_view name);

enum class BoundaryLine { none, delimiter, close };
// Whether a line is "--boundary" (a part follows) or "--boundary--" (the
// multipart ends), blanks after it allowed.
BoundaryLine boundary_line(std::string_view line, std::string_view boundary);

}  // namespace tolvex::joiner

#endif
