# Quorvelin.app: the program as a macOS application bundle with its
# Info.plist and icon, signed ad hoc so that it runs on the Mac that built it,
# or with the identity given in QUORVELIN_SIGN_IDENTITY.

# The system grants the Accessibility permission to the signature: an ad hoc
# one changes with every build, so a rebuilt app silently loses it. A
# certificate's identity stays the same from build to build.
set(QUORVELIN_SIGN_IDENTITY "-" CACHE STRING
  "Identity that signs Quorvelin.app (a name or hash that 'security find-identity -p codesigning' lists); - signs ad hoc")

# quorvelin_make_bundle(<executable target>)
function(quorvelin_make_bundle target)
  # What goes into Contents/Resources.
  set(resources ${PROJECT_SOURCE_DIR}/packaging/icons/icon.icns)
  set(copies "")
  foreach(resource ${resources})
    set_source_files_properties(${resource} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    get_filename_component(name ${resource} NAME)
    list(APPEND copies $<TARGET_BUNDLE_CONTENT_DIR:${target}>/Resources/${name})
  endforeach()
  target_sources(${target} PRIVATE ${resources})
  set_target_properties(${target} PROPERTIES
    MACOSX_BUNDLE ON
    OUTPUT_NAME Quorvelin
    MACOSX_BUNDLE_INFO_PLIST ${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in
    MACOSX_BUNDLE_BUNDLE_NAME Quorvelin
    MACOSX_BUNDLE_EXECUTABLE_NAME Quorvelin
    MACOSX_BUNDLE_GUI_IDENTIFIER ${QUORVELIN_APP_ID}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    MACOSX_BUNDLE_ICON_FILE icon.icns
    MACOSX_BUNDLE_COPYRIGHT "Copyright © 2026 Quorvelin")

  find_program(CODESIGN codesign REQUIRED)
  if(QUORVELIN_SIGN_IDENTITY STREQUAL "-")
    set(how "ad hoc")
  else()
    set(how "as ${QUORVELIN_SIGN_IDENTITY}")
  endif()
  # Signed last, from a step of its own that waits for the whole bundle:
  # a signature made before a resource is copied does not seal it, and
  # `codesign --verify --strict` then finds a file added to the bundle. The
  # copies are named one by one: depending on the target orders the step
  # after its executable only, not after the copies into its bundle.
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_signed.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CODESIGN} --force --sign ${QUORVELIN_SIGN_IDENTITY} --timestamp=none $<TARGET_BUNDLE_DIR:${target}>
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${target} $<TARGET_FILE:${target}> ${copies} ${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in
    COMMENT "Signing Quorvelin.app ${how}"
    VERBATIM)
  add_custom_target(${target}_signed ALL DEPENDS ${stamp})
endfunction()
