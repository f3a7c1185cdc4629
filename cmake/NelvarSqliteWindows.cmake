# SQLite for the Windows edition. Debian ships no SQLite for mingw, so scripts/sqlite-windows
# makes SQLite's amalgamation from Debian's own source package (the version and fixes of the
# Linux build's libsqlite3) and this compiles it, statically, into the Windows programs only.
# The Linux build keeps the system's libsqlite3.
set(NELVAR_SQLITE_AMALGAMATION "${CMAKE_BINARY_DIR}/sqlite/amalgamation" CACHE PATH
  "Folder with sqlite3.c and sqlite3.h for the Windows build (scripts/sqlite-windows makes it)")
if(NOT EXISTS "${NELVAR_SQLITE_AMALGAMATION}/sqlite3.c")
  message(FATAL_ERROR "No sqlite3.c in ${NELVAR_SQLITE_AMALGAMATION}: scripts/build-windows makes it "
                      "(scripts/sqlite-windows ${CMAKE_BINARY_DIR}/sqlite)")
endif()
enable_language(C)
add_library(nelvar_sqlite3 STATIC ${NELVAR_SQLITE_AMALGAMATION}/sqlite3.c)
target_include_directories(nelvar_sqlite3 SYSTEM PUBLIC ${NELVAR_SQLITE_AMALGAMATION})
# Threads: every watched host's run records from its own thread. Left out, for the size of
# Nelvar.exe, what the history never uses: loadable extensions, JSON functions, UTF-16 and
# deprecated calls, shared cache, authorizer, progress and trace hooks; no allocation
# statistics either (a lock per malloc).
target_compile_definitions(nelvar_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_OMIT_LOAD_EXTENSION SQLITE_OMIT_JSON SQLITE_OMIT_UTF16 SQLITE_OMIT_DEPRECATED SQLITE_OMIT_SHARED_CACHE
  SQLITE_OMIT_AUTHORIZATION SQLITE_OMIT_PROGRESS_CALLBACK SQLITE_OMIT_TRACE SQLITE_OMIT_COMPLETE
  SQLITE_OMIT_GET_TABLE SQLITE_OMIT_DECLTYPE)
# SQLite's own code: its warnings are not ours to mend (and -Werror must not stop on them).
# Sized for the stripped Nelvar.exe: sections the linker drops when unused.
target_compile_options(nelvar_sqlite3 PRIVATE -w -Os -ffunction-sections -fdata-sections)
add_library(SQLite::SQLite3 ALIAS nelvar_sqlite3)
