# Writes a program's manual page from its own --help text, so the two never disagree:
#   cmake -DPROGRAM=FILE -DNAME=NAME -DSUMMARY=TEXT -DVERSION=V -DDATE=YYYY-MM-DD
#         "-DHELPS=--help|agent --help" -DOUTPUT=FILE.1 -P manpage.cmake
# Each entry of HELPS (the arguments that ask for one help text) becomes a section; the first
# is the program's own help, the others its commands' (titled "NAME agent" and so on).
foreach(variable PROGRAM NAME SUMMARY VERSION DATE HELPS OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "manpage.cmake needs -D${variable}=...")
  endif()
endforeach()

# roff reads a backslash as an escape, a leading dot or quote as a request, and "-" as a
# hyphen; the help text means each literally.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(TOUPPER "${NAME}" title)
roff_text("${SUMMARY}" summary)
set(page ".TH ${title} 1 \"${DATE}\" \"${NAME} ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${summary}\n")
string(REPLACE "|" ";" helps "${HELPS}")
set(first TRUE)
foreach(help IN LISTS helps)
  separate_arguments(arguments UNIX_COMMAND "${help}")
  execute_process(COMMAND "${PROGRAM}" ${arguments} OUTPUT_VARIABLE text RESULT_VARIABLE status
                  TIMEOUT 30)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${help} ended with ${status}")
  endif()
  roff_text("${text}" text)
  if(first)
    string(APPEND page ".SH DESCRIPTION\n")
    set(first FALSE)
  else()
    list(GET arguments 0 command)
    string(APPEND page ".SS \"${NAME} ${command}\"\n")
  endif()
  string(APPEND page ".nf\n${text}.fi\n")
endforeach()
string(APPEND page ".SH \"SEE ALSO\"\n/usr/share/doc/lumbra/README.md\n")
file(WRITE "${OUTPUT}" "${page}")
