#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// The model's own messages (an error's detail, the reason a file cannot be read) are written in
// English with %1..%9 standing for their arguments, and marked with QEL_MESSAGE so that the Chinese
// catalogue finds them:
//   return FormatMessage(QEL_MESSAGE("Measurement", "line %1: %2"), {std::to_string(line), what});
// The language layer installs a translator once; without one (the model's own tests, the fuzz
// build) a message reads as written.
struct ModelMessage {
    const char* context;
    const char* source;
};

#define QEL_MESSAGE(context, source) (ModelMessage{context, source})

// Returns the text of source in the language of the run, in UTF-8, or an empty string when there
// is no translation. Called from any thread.
using MessageTranslator = std::string (*)(const char* context, const char* source);
void SetMessageTranslator(MessageTranslator translator);

// The message in the language of the run, with %1..%9 replaced by args in one pass: a '%' inside
// an argument is never read as a placeholder, and a placeholder without an argument stays as it is.
std::string FormatMessage(ModelMessage message, std::initializer_list<std::string> args = {});
// The same with the arguments in a vector, for callers that gather them at run time.
std::string FormatMessage(ModelMessage message, const std::vector<std::string>& args);

// The reason of a failed system call with error number err (errno), as a message: the common
// reasons of a file that cannot be read or written have their own texts, others read as the C
// library's text.
std::string SystemErrorMessage(int err);
