# Writes the manual page of one program from its own --help and --version output with help2man,
# compressed the way Debian installs manual pages (gzip -9n: no name, no time stamp).
#
#   cmake -DHELP2MAN=... -DPROGRAM=/path/to/built/program -DNAME="short description"
#         -DOUTPUT=/path/to/program.1.gz -DDATE_EPOCH=seconds -P manpage.cmake
#
# The date in the page's header comes from SOURCE_DATE_EPOCH when the build has one, else from
# DATE_EPOCH (the date of the newest release), so the page does not change from one build to
# the next. The program runs without a display and with a runtime folder of its own, so that it
# neither needs a desktop nor meets a copy of itself that a user is running.
foreach(var HELP2MAN PROGRAM NAME OUTPUT DATE_EPOCH)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "manpage.cmake: ${var} is not set")
    endif()
endforeach()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${DATE_EPOCH})
endif()
get_filename_component(out_dir ${OUTPUT} DIRECTORY)
set(runtime ${out_dir}/runtime)
file(MAKE_DIRECTORY ${runtime})
file(CHMOD ${runtime} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{XDG_RUNTIME_DIR} ${runtime})
set(ENV{QT_QPA_PLATFORM} offscreen)
# The page is in English whatever the locale of the build or the language a user chose in the
# window (kept in the settings under XDG_CONFIG_HOME). The English locale need not be installed:
# the programs only read its name, and Perl (help2man) is told not to mind.
set(ENV{XDG_CONFIG_HOME} ${out_dir}/config)
set(ENV{LANG} en_US.UTF-8)
set(ENV{LANGUAGE} en)
set(ENV{PERL_BADLANG} 0)
unset(ENV{LC_ALL})
unset(ENV{LC_MESSAGES})

string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --name=${NAME}
            --output=${page} ${PROGRAM}
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    file(REMOVE ${page})
    message(FATAL_ERROR "help2man could not write the manual page of ${PROGRAM} "
                        "(its --help and --version must work without a display):\n${errors}")
endif()
execute_process(
    COMMAND gzip -9nf ${page}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed")
endif()
