#include "encoder_bridge.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "nusk32.h"
#include "base/encoder_command.h"
#include "base/name_text.h"

namespace tolvex::splitter {
namespace {

constexpr EncoderLoader platform_loader{platform::load_encoder_library, platform::library_entry,
                                        platform::release_library};
std::atomic<const EncoderLoader *> loader{&platform_loader};

// The messages are code page 932 text, kept as their bytes.
constexpr const char *load_failed = "NUSK32.DLL \x82\xf0\x83\x8d\x81\x5b\x83\x68\x82\xc5\x82\xab\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x81\x42";
constexpr const char *no_entry =
    "Nusk \x8a\xd6\x90\x94\x82\xaa NUSK32.DLL \x93\xe0\x82\xc9\x8c\xa9\x82\xc2\x82\xa9\x82\xe7\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x81\x42";
constexpr const char *encoder_unknown = "NUSK32.DLL \x82\xcc\x8c\xb4\x88\xf6\x95\x73\x96\xbe\x83\x47\x83\x89\x81\x5b\x81\x42";

const char *errno_message(int error) {
  switch (error) {
    case ENOENT:
      return "\x83\x70\x83\x58\x96\xbc\x82\xdc\x82\xbd\x82\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc\x82\xaa\x8c\xa9\x95"
             "\x74\x82\xa9\x82\xe7\x82\xc8\x82\xa2";
    case ENOMEM: return "\x83\x81\x83\x82\x83\x8a\x82\xaa\x95\x73\x91\xab\x82\xb5\x82\xbd";
    case EINVAL: return "\x88\xf8\x90\x94\x82\xaa\x96\xb3\x8c\xf8\x82\xc5\x82\xa0\x82\xe9";
    case E2BIG: return "\x88\xf8\x90\x94\x83\x8a\x83\x58\x83\x67\x82\xaa\x92\xb7\x82\xb7\x82\xac\x82\xe9";
    case ENOEXEC: return "\x8f\x91\x8e\xae\x83\x47\x83\x89\x81\x5b";
    default: return "Unknown error. Add its errno to qexec() in tolvex";
  }
}

// The command cut into its program word (ended in place) and the rest,
// which goes to the encoder byte for byte, so that runs of spaces inside
// the names it holds survive.
struct CommandParts {
  const char *program = "";
  const char *arguments = "";
  std::size_t words = 1;  // with the program word
};

// Whether the arguments, with `front_words` words of `front_chars` in front
// of them, stay within the word list and the argument area.
bool fits(const CommandParts &parts, std::size_t front_words, std::size_t front_chars) {
  return parts.words + front_words < command_words && front_chars + std::strlen(parts.arguments) < argument_size;
}

CommandParts cut_command(char *command) {
  CommandParts parts;
  char *p = command;
  while (*p == ' ') ++p;
  if (*p == '\0') return parts;
  parts.program = p;
  while (*p != '\0' && *p != ' ') ++p;
  if (*p == ' ') *p++ = '\0';
  while (*p == ' ') ++p;
  parts.arguments = p;
  for (const char *q = p; *q != '\0';) {
    while (*q == ' ') ++q;
    if (*q == '\0') break;
    ++parts.words;
    while (*q != '\0' && *q != ' ') ++q;
  }
  return parts;
}

}  // namespace

void set_encoder_loader(const EncoderLoader *replacement) {
  loader = replacement != nullptr ? replacement : &platform_loader;
}

std::int32_t qexec(OutputBuffer &output, std::uint32_t owner, char *command, const char *program_directory,
                   const Sha256Digest *digest) {
  std::array<char, argument_size> arguments{};
  const CommandParts parts = cut_command(command);
  const char *program = parts.program;
  // A command beyond the word list or the argument area never reaches the
  // encoder: it is told like an encoder's own E2BIG.  The digest goes only
  // where it fits as well.
  if (!fits(parts, 0, 0)) {
    report(output, program, ":exec err");
    report(output, errno_message(E2BIG), "");
    return -1;
  }

  const DigestField field = digest != nullptr ? digest_field(*digest) : DigestField{};
  if (!fits(parts, 1, std::strlen(field.data()))) digest = nullptr;

  const EncoderLoader &reach = *loader.load();
  platform::LibraryHandle library = reach.load(program_directory);
  std::int32_t result = -2;
  int error = 0;  // the encoder's errno with a result of -1
  const char *first_line = ":LoadLibrary() API err";
  const char *second_line = load_failed;
  if (library != nullptr) {
    // An encoder that exports the digest entry takes the digest; any other
    // is called as it always was.
    auto entry = digest != nullptr ? reinterpret_cast<NuskEntry>(reach.entry(library, digest_entry)) : nullptr;
    const bool with_digest = entry != nullptr;
    if (!with_digest) entry = reinterpret_cast<NuskEntry>(reach.entry(library, encoder_entry));
    if (entry == nullptr) {
      first_line = ":GetProcAddress() API err";
      second_line = no_entry;
    } else {
      char *at = arguments.data();
      if (with_digest) at = copy_end(at, field.data());
      std::strcpy(at, parts.arguments);
      errno = 0;
      result = entry(owner, arguments.data(), output.text + output.length, output.capacity - output.length);
      error = errno;
      if (result >= 0) {
        // Bounded by the buffer, so an encoder that forgot its terminator
        // cannot send the count past the end.
        const auto held = static_cast<std::int32_t>(strnlen(output.text, static_cast<std::size_t>(output.capacity)));
        output.length = held < output.capacity ? held : output.capacity - 1;
        output.text[output.length] = '\0';
        hand_over(output);
      } else if (result == -1) {
        first_line = ":exec err";
        second_line = errno_message(error);
      } else if (result == -2) {
        second_line = encoder_unknown;
      }
    }
  }
  // A host that names the volume that could not be written itself has no
  // use for the encoder's two lines about it.
  const bool told_by_host = result == -1 && output.sink != nullptr && output.sink->volume_not_written != nullptr;
  if ((result == -1 || result == -2) && !told_by_host) {
    report(output, program, first_line, result == -1 ? error : 0);
    // A message with no subject: it names no file.
    report(output, "", second_line);
  }
  if (library != nullptr) reach.release(library);
  errno = error;
  return result;
}

}  // namespace tolvex::splitter
