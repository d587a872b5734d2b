# wexl_compile_asset_catalog(<target> SOURCE <folder> OUTPUT <folder> [DESTINATION <dir> COMPONENT <component>])
#
# Compiles the asset catalog in SOURCE into OUTPUT with ui-asset-compile (its SVG images and notes copied,
# their masks drawn and the manifest written) as the custom target <target>, rebuilt when a file of the
# catalog or the compiler changes; with DESTINATION, installs the compiled images there.
function(wexl_compile_asset_catalog target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;OUTPUT;DESTINATION;COMPONENT" "")
  if(NOT arg_SOURCE OR NOT arg_OUTPUT)
    message(FATAL_ERROR "wexl_compile_asset_catalog(${target}) wants SOURCE and OUTPUT")
  endif()
  # A new or removed file of the catalog configures again, so that it is compiled in or out.
  file(GLOB sources CONFIGURE_DEPENDS ${arg_SOURCE}/*)
  set(manifest ${arg_OUTPUT}/Catalog.json)
  add_custom_command(
    OUTPUT ${manifest}
    COMMAND ui-asset-compile ${arg_SOURCE} -o ${arg_OUTPUT}
    DEPENDS ${sources} ui-asset-compile
    COMMENT "Compiling the asset catalog ${arg_SOURCE}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${manifest})
  if(arg_DESTINATION)
    # The images, their masks and the manifest; the notes stay in the source tree.
    install(DIRECTORY ${arg_OUTPUT}/ DESTINATION ${arg_DESTINATION} COMPONENT ${arg_COMPONENT}
            FILES_MATCHING PATTERN "*.svg" PATTERN "*.a8" PATTERN "Catalog.json")
  endif()
endfunction()
