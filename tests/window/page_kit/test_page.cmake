# The page of a window test program: the files of its own folder, the script
# every test page shares (/assets/kit.js) and, with SCRIPT, the common
# index.html that loads /assets/<SCRIPT> under the heading HEADING and logs
# into a <pre> (an <ol> with LIST). The page is put together in the build
# folder and embedded from there.
#   pv_test_page(<target> <page folder> [SCRIPT <file> HEADING <text> [LIST]])
set(PV_PAGE_KIT_DIR ${CMAKE_CURRENT_LIST_DIR})
function(pv_test_page target page_dir)
  cmake_parse_arguments(P "LIST" "SCRIPT;HEADING" "" ${ARGN})
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}_page)
  # configure_file copies only what changed, and a change of a source file
  # configures anew.
  file(GLOB_RECURSE own RELATIVE ${page_dir} CONFIGURE_DEPENDS ${page_dir}/*)
  foreach(file ${own})
    configure_file(${page_dir}/${file} ${page}/${file} COPYONLY)
  endforeach()
  configure_file(${PV_PAGE_KIT_DIR}/kit.js ${page}/assets/kit.js COPYONLY)
  if(P_SCRIPT)
    set(PV_PAGE_SCRIPT ${P_SCRIPT})
    set(PV_PAGE_HEADING ${P_HEADING})
    if(P_LIST)
      set(PV_PAGE_LOG ol)
    else()
      set(PV_PAGE_LOG pre)
    endif()
    configure_file(${PV_PAGE_KIT_DIR}/index.html.in ${page}/index.html @ONLY)
  endif()
  pv_embed_page(${target} ${page})
endfunction()
