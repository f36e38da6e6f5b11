# The languages, one folder each: snd/ itself (German, the originals) and
# snd/<tag>/ for every folder that holds a language.conf. Everything that
# lists languages (install rules, the .deb, the Windows zip, the site and its
# table of page texts, the lists in the manual page and metadata) derives from
# these folders. A folder that lacks a voice, its text or a page text stops
# the configuration with the folder named.
#
# Included by the top CMakeLists.txt; also a script, which checks a tree of
# folders alone (the tests run it on broken copies):
#   cmake -DCT_SND=<snd folder> -P cmake/languages.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.19)  # string(JSON) and IN_LIST
endif()
set(CT_VOICE_NAMES Anleitung.ogg Fehler.ogg Bravo.ogg)
# Every folder needs these beside its voices.
set(CT_LANGUAGE_FILES language.conf voices.txt page.json voices.sha256)
# The page texts every language must have: English's, whose table is the model.
set(CT_PAGE_MODEL en)

# ct_language_folder(<var> <snd> <tag>): the folder of a tag, "de" being snd/.
function(ct_language_folder var snd tag)
  if(tag STREQUAL "de")
    set(${var} ${snd} PARENT_SCOPE)
  else()
    set(${var} ${snd}/${tag} PARENT_SCOPE)
  endif()
endfunction()

# ct_language_fail(<tag> <what>): stops, naming the folder.
function(ct_language_fail tag what)
  if(tag STREQUAL "de")
    set(folder "snd/")
  else()
    set(folder "snd/${tag}/")
  endif()
  message(FATAL_ERROR "${folder}: ${what}")
endfunction()

# ct_language_conf(<var> <folder> <key>): a value of the folder's language.conf.
function(ct_language_conf var folder key)
  file(STRINGS ${folder}/language.conf lines REGEX "^${key}=")
  list(POP_BACK lines line)
  string(REGEX REPLACE "^${key}=" "" value "${line}")
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# ct_read_languages(<snd>): checks every folder and sets, in the caller,
#   CT_LANGUAGE_TAGS    every tag, "de" first, the others in C order
#   CT_VOICE_LANGUAGES  the tags of the subfolders (all but "de")
#   CT_LANGUAGE_NAMES   their names in English, in the order of the tags
#   CT_LANGUAGE_TEXTS   the page texts of each, "de" first: one JSON object
#                       whose members are the tags, each folder's page.json
#                       as it is written (UTF-8, its own order)
#   CT_LANGUAGE_INPUTS  every file read, for re-running the configuration
function(ct_read_languages snd)
  file(GLOB confs RELATIVE ${snd} ${snd}/*/language.conf)
  set(subfolders "")
  foreach(conf ${confs})
    get_filename_component(tag ${conf} DIRECTORY)
    list(APPEND subfolders ${tag})
  endforeach()
  list(SORT subfolders)
  set(tags de ${subfolders})
  if(NOT CT_PAGE_MODEL IN_LIST tags)
    message(FATAL_ERROR "snd/${CT_PAGE_MODEL}/: missing; its page texts are every language's model")
  endif()
  file(READ ${snd}/${CT_PAGE_MODEL}/page.json model)
  string(JSON count ERROR_VARIABLE error LENGTH "${model}")
  if(error)
    ct_language_fail(${CT_PAGE_MODEL} "page.json is not JSON: ${error}")
  endif()
  set(keys "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${model}" ${i})
    list(APPEND keys ${key})
  endforeach()

  set(names "")
  set(inputs "")
  set(texts "")
  foreach(tag ${tags})
    ct_language_folder(folder ${snd} ${tag})
    if(NOT tag MATCHES "^[a-z][a-z][a-z]?(-[A-Z][A-Z])?$")
      ct_language_fail(${tag} "not a language tag (ll, or ll-RR for a region)")
    endif()
    foreach(name ${CT_LANGUAGE_FILES} ${CT_VOICE_NAMES})
      if(NOT EXISTS ${folder}/${name})
        ct_language_fail(${tag} "no ${name}: write the folder's texts and run scripts/make_voices.sh ${tag}")
      endif()
    endforeach()
    ct_language_conf(name ${folder} name)
    if(name STREQUAL "")
      ct_language_fail(${tag} "language.conf gives no name=")
    endif()
    list(APPEND names "${name}")
    file(READ ${folder}/page.json page)
    string(JSON type ERROR_VARIABLE error TYPE "${page}")
    if(error OR NOT type STREQUAL "OBJECT")
      ct_language_fail(${tag} "page.json is not a JSON object ${error}")
    endif()
    foreach(key ${keys})
      string(JSON type ERROR_VARIABLE error TYPE "${page}" ${key})
      if(error)
        ct_language_fail(${tag} "page.json lacks the page text \"${key}\"")
      endif()
      string(JSON value GET "${page}" ${key})
      if(NOT type STREQUAL "STRING" OR value STREQUAL "")
        ct_language_fail(${tag} "page.json: the page text \"${key}\" is not a non-empty string")
      endif()
    endforeach()
    string(STRIP "${page}" page)
    string(APPEND texts "\n\"${tag}\": ${page},")
    list(APPEND inputs ${folder}/language.conf ${folder}/page.json)
  endforeach()
  list(REMOVE_ITEM tags de)
  set(CT_LANGUAGE_TAGS de ${tags} PARENT_SCOPE)
  set(CT_VOICE_LANGUAGES ${tags} PARENT_SCOPE)
  set(CT_LANGUAGE_NAMES "${names}" PARENT_SCOPE)
  set(CT_LANGUAGE_TEXTS "{${texts}\n}" PARENT_SCOPE)
  set(CT_LANGUAGE_INPUTS ${inputs} PARENT_SCOPE)
endfunction()

# ct_language_list(<var> <names...>): "A, B and C", in alphabetical order.
function(ct_language_list var)
  set(names ${ARGN})
  list(SORT names)
  list(POP_BACK names last)
  list(JOIN names ", " list)
  set(${var} "${list} and ${last}" PARENT_SCOPE)
endfunction()

# ct_wrap(<var> <width> <text>): the text's words in lines of at most width.
function(ct_wrap var width text)
  string(REGEX REPLACE "[ \n]+" ";" words "${text}")
  set(out "")
  set(line "")
  foreach(word ${words})
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER width)
      string(APPEND out "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${var} "${out}${line}" PARENT_SCOPE)
endfunction()

# ct_voice_files(<var> <folder below snd, or "">): the three voices' paths.
function(ct_voice_files var folder)
  set(files "")
  set(dir ${CMAKE_SOURCE_DIR}/snd)
  if(folder)
    set(dir ${dir}/${folder})
  endif()
  foreach(name ${CT_VOICE_NAMES})
    list(APPEND files ${dir}/${name})
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT CT_SND)
    message(FATAL_ERROR "usage: cmake -DCT_SND=<snd folder> -P cmake/languages.cmake")
  endif()
  ct_read_languages(${CT_SND})
  list(LENGTH CT_LANGUAGE_TAGS count)
  message("${count} languages, every folder whole: ${CT_LANGUAGE_TAGS}")
endif()
