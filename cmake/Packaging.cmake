# The Debian package: CPack's DEB generator over the install rules
# (`cpack -G DEB` in the build folder; scripts/package does it all). The
# libraries come from dpkg-shlibdeps; the packages the program reads at run
# time without linking them are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tomeferry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tomeferry developers")
set(CPACK_PACKAGE_CONTACT "Tomeferry developers <developers@tomeferry.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.tomeferry.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# OpenCC's conversion tables (Simplified/Traditional books) are read from
# /usr/share/opencc when a book is written; SpiderMonkey needs no data.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libopencc-data")
# A desktop without Chinese or colour-emoji fonts draws the sites' names and
# the sources' emoji as boxes; xdg-utils opens the home page and a login
# form's links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei, fonts-noto-color-emoji, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "web novel downloader for Chinese novel sites")
# The synopsis line is the summary above; CPack indents each line of the
# long description and marks its empty lines as paragraph breaks.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tomeferry finds serialised web novels on Chinese novel sites by title or
author, downloads each book's chapters as they come and joins them into a
TXT or EPUB book. Downloads survive restarts and crashes, several books
download at once, and finished books can be brought up to date with the
chapters added since.

Besides five built-in sites it reads book sources in Legado's format,
scripts included (run sandboxed), with their discovery lists and logins.
The package holds the window program (tomeferry) and the command-line
program (tomeferry-cli), with man pages and shell completion.")
include(CPack)
