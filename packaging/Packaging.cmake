# Installing the two programs as a Debian system keeps them, and the .deb that CPack makes of it
# (scripts/package.sh): `sudo apt install ./skelvanto_<version>_amd64.deb`.

include(GNUInstallDirs)

set(SKELVANTO_MAINTAINER "Skelvanto developers <skelvanto@example.org>" CACHE STRING
    "The package's Maintainer field and the changelog's signature")

set(SKELVANTO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/skelvanto)
set(SKELVANTO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# The command under its own name. The window is installed as skelvanto-gui: a program in
# /usr/bin is named in lower case, and after its package, which also tells at a glance that it is
# the window of skelvanto; Tracking_Gui stays the name of its build target and of the file the
# build writes, which scripts/run.sh starts.
install(TARGETS skelvanto Tracking_Gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The command's working program, which `skelvanto` starts from ../lib/skelvanto/: a program of the
# package's own, not one to be called by its name.
install(TARGETS skelvanto-run RUNTIME DESTINATION lib/skelvanto)
install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(RENAME \"\${bin}/$<TARGET_FILE_NAME:Tracking_Gui>\" \"\${bin}/skelvanto-gui\")
")

# The manual pages, which src/ writes from the option tables.
install(FILES ${SKELVANTO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The window in the desktop's menu and in "Open With" of .avi and .mp4 files.
install(FILES ${SKELVANTO_PACKAGING_DIR}/skelvanto.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${SKELVANTO_PACKAGING_DIR}/skelvanto.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The documentation Debian asks of every package: the licence in its machine-readable form and the
# package's changelog, gzipped; with them, the files that run batches on a Slurm cluster, plain
# files there (the job script is given to sbatch, not run from there).
set(SKELVANTO_DEB_VERSION ${PROJECT_VERSION}-1)
configure_file(${SKELVANTO_PACKAGING_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${SKELVANTO_PACKAGING_DIR}/changelog.Debian.in
    ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
    COMMAND gzip -n -9 -c ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
        > ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
    VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright
    ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${SKELVANTO_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/cluster/ DESTINATION ${SKELVANTO_DOC_DIR}/cluster
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skelvanto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "track microrobots in microscope videos")
# The synopsis above is the first line of the Description field; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Skelvanto measures how a microrobot moves in a microscope video (AVI or
MP4). The window, skelvanto-gui, previews the segmentation of the robot
while each stage is shown, limits the analysis to a drawn mask and crop,
and tracks the robot's centre over a range of frames. It draws the path and
a calibrated scale bar into a tracked video, converts the path to
micrometres from the optical calibration, and writes the velocities, the
motion analysis, figures and a workbook into a Results folder.
.
The command skelvanto runs the same tracking without a window, on one
video or on the videos a manifest lists, and gathers the finished runs
into one table; files for running it on a Slurm cluster are included.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SKELVANTO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A Debian revision: the package's changelog is then changelog.Debian.gz, as for a package of
# software made elsewhere; the file keeps the name skelvanto_<version>_<arch>.deb.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The libraries the programs link, found by dpkg-shlibdeps in the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The folders of the results are opened in the desktop's file manager through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE SKELVANTO_DEB_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT SKELVANTO_DEB_ARCH)
    set(SKELVANTO_DEB_ARCH amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SKELVANTO_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME skelvanto_${PROJECT_VERSION}_${SKELVANTO_DEB_ARCH}.deb)
include(CPack)
