# Builds the archive appended to glossaly: the files of archive/ plus the
# script libraries of the installed Tcl and Tk.
#   SRC      the repository's archive/ folder
#   TCL_LIB  TK_LIB    script library folders of Tcl and Tk
#   TCL_VER  TK_VER    their versions (folder names lib/tcl<ver>, lib/tk<ver>)
#   STAGE    scratch folder      OUT  the zip file      ZIP  the zip program
#   GENERATED  folder of files made by the build (containers/), merged in
set(tcl_dest ${STAGE}/lib/tcl${TCL_VER})
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/lib)
file(GLOB top RELATIVE ${SRC} ${SRC}/*)
foreach(entry IN LISTS top)
  if(NOT entry STREQUAL "lib")
    file(COPY ${SRC}/${entry} DESTINATION ${STAGE})
  endif()
endforeach()
if(GENERATED)
  file(COPY ${GENERATED}/ DESTINATION ${STAGE})
endif()
file(COPY ${TCL_LIB}/ DESTINATION ${tcl_dest} PATTERN "*.c" EXCLUDE)
file(COPY ${TK_LIB}/ DESTINATION ${STAGE}/lib/tk${TK_VER} PATTERN "*.c" EXCLUDE)
file(COPY ${SRC}/lib/tcl/ DESTINATION ${tcl_dest})
file(APPEND ${tcl_dest}/init.tcl
  "\n# The engine's settings, for scripts started from this archive.\nsource [file join [file dirname [info script]] envsetup.tcl]\n")

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find ${STAGE} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
endif()

# Directories are members too: the file system lists a folder by its entries.
file(GLOB_RECURSE members RELATIVE ${STAGE} LIST_DIRECTORIES true ${STAGE}/*)
list(SORT members)
list(JOIN members "\n" listing)
file(WRITE ${STAGE}.list "${listing}\n")
file(REMOVE ${OUT})
execute_process(COMMAND ${ZIP} -q -X -9 ${OUT} -@ INPUT_FILE ${STAGE}.list WORKING_DIRECTORY ${STAGE}
                COMMAND_ERROR_IS_FATAL ANY)
