// The choice of the voices' language; see voice_language.h.
#include "platform/voice_language.h"

#include <cstddef>

namespace ct {
namespace {

constexpr size_t kLongestCode = 8;  // ISO 639 codes are 2 or 3 letters; room to spare

bool IsSeparator(char c) {
  return c == '_' || c == '-';
}

bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

bool IsLetter(char c) {
  return IsUpper(c) || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// What one language of the system asks for: the originals, a folder, or nothing
// of ours (empty).
enum class Verdict { kNone, kOriginals, kFolder };

// The region's folder where one exists, else the language's.
Verdict Judge(std::string_view language, const HasVoices& hasVoices, std::string* folder) {
  const std::string code = LanguagePart(language);
  if (code.empty()) {
    return Verdict::kNone;
  }
  const std::string region = RegionPart(language);
  if (!region.empty() && hasVoices(code + "-" + region)) {
    *folder = code + "-" + region;
    return Verdict::kFolder;
  }
  if (code == "de" || code == "c" || code == "posix") {
    return Verdict::kOriginals;
  }
  if (hasVoices(code)) {
    *folder = code;
    return Verdict::kFolder;
  }
  return Verdict::kNone;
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

std::string RegionPart(std::string_view value) {
  // Subtags after the language, up to the codeset or modifier.
  value = value.substr(0, value.find_first_of(".@"));
  size_t start = 0;
  while (start < value.size() && !IsSeparator(value[start])) {
    ++start;
  }
  while (start < value.size()) {
    size_t end = start + 1;
    while (end < value.size() && !IsSeparator(value[end])) {
      ++end;
    }
    const std::string_view part = value.substr(start + 1, end - start - 1);
    const bool letters = part.size() == 2 && IsLetter(part[0]) && IsLetter(part[1]);
    const bool digits =
        part.size() == 3 && IsDigit(part[0]) && IsDigit(part[1]) && IsDigit(part[2]);
    if (letters || digits) {
      std::string region(part);
      for (char& c : region) {
        c = IsLetter(c) && !IsUpper(c) ? static_cast<char>(c - 'a' + 'A') : c;
      }
      return region;
    }
    start = end;
  }
  return {};
}

std::string VoiceLanguageOfList(const std::vector<std::string>& languages,
                                const HasVoices& hasVoices) {
  bool namesOne = false;
  for (const std::string& language : languages) {
    namesOne = namesOne || !LanguagePart(language).empty();
    std::string folder;
    switch (Judge(language, hasVoices, &folder)) {
      case Verdict::kOriginals:
        return {};
      case Verdict::kFolder:
        return folder;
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
