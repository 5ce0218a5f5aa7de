# One page of the manual's web site: cmark-gfm makes HTML of the Markdown source, and
# quen_manual_page makes a page of the site of it.
#   cmake -DCMARK=... -DPAGE_TOOL=... -DSOURCE=FILE -DREL=doc/x.md -DOUT=FILE -DNAV="a=b;c=d" -P page.cmake
set(fragment ${OUT}.fragment)
execute_process(
  COMMAND ${CMARK} --to html --validate-utf8 -e table -e autolink -e strikethrough ${SOURCE}
  OUTPUT_FILE ${fragment}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmark-gfm ${SOURCE}: ${status}")
endif()
execute_process(COMMAND ${PAGE_TOOL} ${fragment} ${REL} ${OUT} ${NAV} RESULT_VARIABLE status)
file(REMOVE ${fragment})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quen_manual_page ${REL}: ${status}")
endif()
