# Makes mksetup's manual page from its own help texts, so that the page says
# what the program does: help2man reads `mksetup --help` and `--version`, and
# each command's help goes in as a section of its own.
# usage: cmake -DMKSETUP=... -DHELP2MAN=... -DOUTPUT=mksetup.1 -P man_page.cmake

set(include_file ${OUTPUT}.include)
string(CONCAT text "[DESCRIPTION]\nmksetup packs a product folder into a self-extracting setup file for Windows,\n"
         "and lists, verifies and extracts such files with the installer's own checks.\n\n"
         "[COMMANDS]\n")
foreach(command pack list verify extract)
  execute_process(COMMAND ${MKSETUP} help ${command} OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "mksetup help ${command} failed (${result})")
  endif()
  # roff: a backslash is an escape, and a line that begins with a dot or a
  # quote would be a request.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"mksetup ${command}\"\n.nf\n${help}.fi\n")
endforeach()
string(APPEND text "\n[SEE ALSO]\nThe guides installed with mksetup, in share/doc/mksetup: mksetup.md, packaging.md,\n"
                   "signing.md and installer.md.\n")
file(WRITE ${include_file} "${text}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --section 1 --name "make and inspect self-extracting Windows setup files"
          --include ${include_file} --output ${OUTPUT} ${MKSETUP}
  RESULT_VARIABLE result ERROR_VARIABLE error)
file(REMOVE ${include_file})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${error}")
endif()
