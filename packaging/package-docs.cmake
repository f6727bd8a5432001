# Writes the package's copyright file, its Debian changelog (changelog.gz) and the launcher's manual
# page (halvik-tessaro.1.gz) into OUTPUT_DIR:
#
#   cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DPACKAGE_NAME=... -DVERSION=... -DMAINTAINER=...
#         -DSERVICE_BASE_URL=... -P package-docs.cmake
#
# All are dated from the last commit, never from the time of the build, so the same sources give
# the same files: SOURCE_DATE_EPOCH when it is set (the reproducible builds' convention), else the
# time of the last commit in a git checkout, else the time of CMakeLists.txt (git archive gives
# every file the commit's time). A file whose content stays the same is left untouched.
cmake_minimum_required(VERSION 3.25)

foreach(name SOURCE_DIR OUTPUT_DIR PACKAGE_NAME VERSION MAINTAINER SERVICE_BASE_URL)
    if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
        message(FATAL_ERROR "package-docs.cmake needs -D${name}=...")
    endif()
endforeach()

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
    find_program(GIT_PROGRAM git)
    if(GIT_PROGRAM)
        # Only the source's own repository: a copy unpacked inside another checkout is not dated
        # from that checkout's commits.
        execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --show-toplevel
            OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
        file(REAL_PATH "${SOURCE_DIR}" source_real)
        if(status EQUAL 0 AND NOT top STREQUAL "")
            file(REAL_PATH "${top}" top)
        endif()
        if(status EQUAL 0 AND top STREQUAL source_real)
            execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} log -1 --format=%ct
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
    endif()
endif()
if(epoch STREQUAL "")
    file(TIMESTAMP ${SOURCE_DIR}/CMakeLists.txt epoch "%s" UTC)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "package-docs.cmake: no date for the changelog (got '${epoch}')")
endif()
# string(TIMESTAMP) formats SOURCE_DATE_EPOCH instead of the current time.
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
# RFC 2822 as Debian's changelog wants it, with English names whatever the locale.
string(TIMESTAMP weekday "%w" UTC)
string(TIMESTAMP month "%m" UTC)
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekdays ${weekday} weekday)
math(EXPR month "${month} - 1")
list(GET months ${month} month)
string(TIMESTAMP changelog_date "${weekday}, %d ${month} %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP DATE "%Y-%m-%d" UTC)
# From the year of the project's first commit to the year of the last.
set(first_year 2026)
string(TIMESTAMP last_year "%Y" UTC)
set(COPYRIGHT_YEARS ${first_year})
if(last_year GREATER first_year)
    string(APPEND COPYRIGHT_YEARS "-${last_year}")
endif()

# Gzips OUTPUT_DIR/NAME (without a name or time in the header) to OUTPUT_DIR/NAME.gz.
function(gzip_file name)
    set(plain ${OUTPUT_DIR}/${name})
    execute_process(COMMAND gzip -9 --no-name --stdout
        INPUT_FILE ${plain} OUTPUT_FILE ${plain}.gz.new RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "package-docs.cmake: gzip failed on ${plain}")
    endif()
    file(COPY_FILE ${plain}.gz.new ${plain}.gz ONLY_IF_DIFFERENT)
    file(REMOVE ${plain}.gz.new)
endfunction()

# One entry, for this version, in the form dpkg-parsechangelog reads.
file(WRITE ${OUTPUT_DIR}/changelog "${PACKAGE_NAME} (${VERSION}) bookworm; urgency=medium

  * Tessaro shell ${VERSION}, built for the service at
    ${SERVICE_BASE_URL}.

 -- ${MAINTAINER}  ${changelog_date}
")
gzip_file(changelog)

configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${OUTPUT_DIR}/copyright @ONLY)

# In the page a backslash and a minus are written as roff wants them, so that an address reads
# and copies as it is (a plain "-" comes out as a hyphen).
foreach(name SERVICE_BASE_URL VERSION)
    string(REPLACE "\\" "\\e" ${name} "${${name}}")
    string(REPLACE "-" "\\-" ${name} "${${name}}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/${PACKAGE_NAME}.1.in ${OUTPUT_DIR}/${PACKAGE_NAME}.1 @ONLY)
gzip_file(${PACKAGE_NAME}.1)
