# Builds the English catalogue and checks that every Japanese text of the
# sources has its English entry. Run by the build (po/CMakeLists.txt):
#   cmake -DSOURCE_DIR=... -DFILES=<list file> -DPO=po/en.po -DWORK=<dir> -DMO=<kestrel.mo>
#         -DXGETTEXT=... -DMSGGREP=... -DMSGMERGE=... -DMSGATTRIB=... -DMSGFMT=... -P catalogue.cmake
# The message ids are the texts as they stand in the sources: every string
# literal with a character outside ASCII (the texts shown under a Japanese or
# the C locale) is one, and po/en.po must translate it.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "the message catalogue: ${shown} failed:\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(ENV{LC_ALL} C.UTF-8)
file(MAKE_DIRECTORY "${WORK}")
# Every string literal of the sources, with where it stands.
run("${XGETTEXT}" --extract-all --language=C++ --from-code=UTF-8 --no-wrap
    --files-from=${FILES} --output=${WORK}/all.pot)
if(NOT EXISTS "${WORK}/all.pot")
  file(WRITE "${WORK}/all.pot" "")
endif()
# Those with a character outside printable ASCII and the control characters.
run("${MSGGREP}" --no-wrap --msgid --extended-regexp "--regexp=[^[:cntrl:] -~]" ${WORK}/all.pot
    --output-file=${WORK}/texts.pot)
if(NOT EXISTS "${WORK}/texts.pot")
  file(WRITE "${WORK}/texts.pot" "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n")
endif()
# The catalogue's entries for exactly those texts; a text without an entry
# comes out untranslated, and the format flags come from the sources, so
# that msgfmt --check holds each translation to its text's conversions.
run("${MSGMERGE}" --quiet --no-fuzzy-matching --no-wrap --output-file=${WORK}/merged.po ${PO} ${WORK}/texts.pot)
run("${MSGATTRIB}" --untranslated --no-obsolete --no-wrap ${WORK}/merged.po)
# The header comes first and ends at the first blank line.
string(FIND "${run_output}" "\n\n" header_end)
set(missing "")
if(header_end GREATER_EQUAL 0)
  math(EXPR body_start "${header_end} + 2")
  string(SUBSTRING "${run_output}" ${body_start} -1 missing)
endif()
string(STRIP "${missing}" missing)
if(NOT missing STREQUAL "")
  message("\nTexts without an English entry in po/en.po. Each one below is a message id, with the\n"
          "file and line where it stands (#:). Add each to po/en.po as it is shown, its English\n"
          "on the msgstr line, and build again:\n\n${missing}\n")
  message(FATAL_ERROR "po/en.po lacks the English entries listed above")
endif()
get_filename_component(mo_dir "${MO}" DIRECTORY)
file(MAKE_DIRECTORY "${mo_dir}")
run("${MSGFMT}" --check --output-file=${MO} ${WORK}/merged.po)
