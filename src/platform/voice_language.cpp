// The choice of the voices' language; see voice_language.h.
#include "platform/voice_language.h"

#include <cstddef>

namespace ct {
namespace {

constexpr size_t kLongestCode = 8;  // ISO 639 codes are 2 or 3 letters; room to spare

// What one language of the system asks for: the originals, a folder, or nothing
// of ours (empty).
enum class Verdict { kNone, kOriginals, kFolder };

Verdict Judge(const std::string& code, const HasVoices& hasVoices) {
  if (code == "de" || code == "c" || code == "posix") {
    return Verdict::kOriginals;
  }
  return !code.empty() && hasVoices(code) ? Verdict::kFolder : Verdict::kNone;
}

std::vector<std::string> SplitColons(std::string_view list) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) {
      end = list.size();
    }
    parts.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string LanguagePart(std::string_view value) {
  std::string code;
  for (char c : value) {
    if (c == '_' || c == '-' || c == '.' || c == '@') {
      break;
    }
    const bool upper = c >= 'A' && c <= 'Z';
    if (!upper && (c < 'a' || c > 'z')) {
      return {};
    }
    code += upper ? static_cast<char>(c - 'A' + 'a') : c;
    if (code.size() > kLongestCode) {
      return {};
    }
  }
  return code;
}

std::string VoiceLanguageOfList(const std::vector<std::string>& languages,
                                const HasVoices& hasVoices) {
  bool namesOne = false;
  for (const std::string& language : languages) {
    const std::string code = LanguagePart(language);
    namesOne = namesOne || !code.empty();
    switch (Judge(code, hasVoices)) {
      case Verdict::kOriginals:
        return {};
      case Verdict::kFolder:
        return code;
      case Verdict::kNone:
        break;
    }
  }
  // A language we have no voices for: English is understood most widely.
  return namesOne ? "en" : "";
}

bool NamesALanguage(std::string_view list) {
  for (const std::string& language : SplitColons(list)) {
    if (!LanguagePart(language).empty()) {
      return true;
    }
  }
  return false;
}

std::string VoiceLanguageOfEnvironment(const GetEnv& getEnv, const HasVoices& hasVoices) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getEnv(name);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    if (std::string_view(name) != "LANGUAGE") {
      return VoiceLanguageOfList({value}, hasVoices);
    }
    if (NamesALanguage(value)) {  // a list, skipped when it names no language
      return VoiceLanguageOfList(SplitColons(value), hasVoices);
    }
  }
  return {};  // no locale at all: the originals
}

std::string VoiceFolderOf(const std::string& originals, const std::string& language,
                          char separator) {
  return language.empty() ? originals : originals + language + separator;
}

}  // namespace ct
