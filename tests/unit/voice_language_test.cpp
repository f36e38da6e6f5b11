// The choice of the voices' language from what the system says: gettext's
// variables on the desktop, the UI languages on Windows.
#include "platform/voice_language.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ct {
namespace {

// The languages that have a folder of voices beside the originals; one
// region speaks differently enough to have its own.
const std::set<std::string> kFolders = {"en", "es", "fr", "it", "nl", "pl", "pt", "pt-BR", "ru"};

bool HasFolder(const std::string& code) {
  return kFolders.count(code) != 0;
}

std::string FolderForEnvironment(const std::map<std::string, std::string>& env) {
  const std::string language = VoiceLanguageOfEnvironment(
      [&](const char* name) {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      HasFolder);
  return VoiceFolderOf("snd/", language, '/');
}

TEST(VoiceLanguageTest, TheSystemsLanguageChoosesTheVoicesAsGettextWould) {
  const struct {
    std::map<std::string, std::string> env;
    const char* folder;
  } cases[] = {
      // No locale at all, German, C and POSIX: the originals.
      {{}, "snd/"},
      {{{"LANG", "de_DE.UTF-8"}}, "snd/"},
      {{{"LANG", "de_AT"}}, "snd/"},
      {{{"LANG", "C"}}, "snd/"},
      {{{"LANG", "C.UTF-8"}}, "snd/"},
      {{{"LANG", "POSIX"}}, "snd/"},
      // A language with a folder, whatever its region, codeset or modifier.
      {{{"LANG", "fr_FR.UTF-8"}}, "snd/fr/"},
      {{{"LANG", "fr_CA.UTF-8"}}, "snd/fr/"},
      {{{"LANG", "ru_RU.UTF-8"}}, "snd/ru/"},
      {{{"LANG", "es_ES@euro"}}, "snd/es/"},
      {{{"LANG", "it"}}, "snd/it/"},
      {{{"LANG", "en_GB.UTF-8"}}, "snd/en/"},
      // The region's folder where one exists, else the language's.
      {{{"LANG", "pt_BR.UTF-8"}}, "snd/pt-BR/"},
      {{{"LANG", "pt_BR"}}, "snd/pt-BR/"},
      {{{"LANG", "pt_br.utf8"}}, "snd/pt-BR/"},
      {{{"LANG", "pt_PT.UTF-8"}}, "snd/pt/"},
      {{{"LANG", "pt"}}, "snd/pt/"},
      {{{"LANG", "pt_AO.UTF-8"}}, "snd/pt/"},
      {{{"LANG", "es_MX.UTF-8"}}, "snd/es/"},
      {{{"LANG", "de_CH.UTF-8"}}, "snd/"},
      {{{"LANGUAGE", "pt_BR:pt"}, {"LANG", "de_DE.UTF-8"}}, "snd/pt-BR/"},
      {{{"LANGUAGE", "pt:pt_BR"}}, "snd/pt/"},
      // A language without voices: English.
      {{{"LANG", "ja_JP.UTF-8"}}, "snd/en/"},
      {{{"LANG", "sr_RS@latin"}}, "snd/en/"},
      // A value that names no language counts as no locale.
      {{{"LANG", "../../etc"}}, "snd/"},
      // The first non-empty of LANGUAGE, LC_ALL, LC_MESSAGES, LANG wins.
      {{{"LC_ALL", "pl_PL.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "nl_NL.UTF-8"}},
       "snd/pl/"},
      {{{"LC_MESSAGES", "nl_NL.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "snd/nl/"},
      {{{"LC_ALL", "C"}, {"LANG", "fr_FR.UTF-8"}}, "snd/"},
      {{{"LANGUAGE", "fr"}, {"LANG", "de_DE.UTF-8"}}, "snd/fr/"},
      {{{"LANGUAGE", "it"}, {"LC_ALL", "C.UTF-8"}}, "snd/it/"},
      // An empty variable counts as unset.
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "es_ES.UTF-8"}}, "snd/es/"},
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}}, "snd/"},
      // LANGUAGE is a list: its first language that has voices wins.
      {{{"LANGUAGE", "ja:es:fr"}, {"LANG", "it_IT.UTF-8"}}, "snd/es/"},
      {{{"LANGUAGE", "pt_PT:pt:en"}}, "snd/pt/"},
      {{{"LANGUAGE", "ja:de:fr"}}, "snd/"},
      {{{"LANGUAGE", "ja:ko"}, {"LANG", "fr_FR.UTF-8"}}, "snd/en/"},
      // A LANGUAGE that names no language counts as unset.
      {{{"LANGUAGE", ":"}, {"LANG", "it_IT.UTF-8"}}, "snd/it/"},
  };
  for (const auto& c : cases) {
    std::string described;
    for (const auto& [name, value] : c.env) {
      described += name + "=" + value + " ";
    }
    EXPECT_EQ(FolderForEnvironment(c.env), c.folder) << described;
  }
}

TEST(VoiceLanguageTest, WindowsUiLanguagesChooseTheFirstThatHasVoices) {
  const struct {
    std::vector<std::string> languages;
    const char* language;
  } cases[] = {
      {{"fr-CA", "en-US"}, "fr"},    {{"ja-JP", "nl-NL", "en-US"}, "nl"}, {{"ja-JP"}, "en"},
      {{"de-DE", "fr-FR"}, ""},      {{"zh-Hant-TW", "pt-PT"}, "pt"},     {{}, ""},
      {{"pt-BR", "en-US"}, "pt-BR"}, {{"es-419", "en-US"}, "es"},         {{"ru-RU"}, "ru"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VoiceLanguageOfList(c.languages, HasFolder), c.language)
        << ::testing::PrintToString(c.languages);
  }
}

TEST(VoiceLanguageTest, TheRegionPartOfALocaleOrTag) {
  const struct {
    const char* value;
    const char* region;
  } cases[] = {
      {"pt_BR.UTF-8", "BR"}, {"pt-br", "BR"},      {"zh-Hant-TW", "TW"}, {"es-419", "419"},
      {"sr_RS@latin", "RS"}, {"pt", ""},           {"C.UTF-8", ""},      {"", ""},
      {"en_U1", ""},         {"de-DE-1996", "DE"}, {"x_../..", ""},      {"fr@CA", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegionPart(c.value), c.region) << c.value;
  }
}

TEST(VoiceLanguageTest, TheLanguagePartOfALocaleOrTag) {
  const struct {
    const char* value;
    const char* code;
  } cases[] = {
      {"fr_CA.UTF-8", "fr"},
      {"fr-CA", "fr"},
      {"de_DE@euro", "de"},
      {"C.UTF-8", "c"},
      {"POSIX", "posix"},
      {"PT_br", "pt"},
      {"", ""},
      {"fr/../x", ""},
      {"ä", ""},
      {"fil_PH", "fil"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguagePart(c.value), c.code) << c.value;
  }
}

}  // namespace
}  // namespace ct
