# Writes <target>.app-info.json beside the target's executable (what a build
# tree reads): the bundle
# identifier and the bundle information keys. A cache value left empty leaves
# its key out, which the application treats as "no setting".
function(parlune_app_info target)
  set(info "{\n  \"CFBundleIdentifier\": \"${PARLUNE_BUNDLE_ID}\",\n  \"CFBundleExecutable\": \"$<TARGET_FILE_NAME:${target}>\",\n  \"CFBundleShortVersionString\": \"${PROJECT_VERSION}\",\n  \"CFBundleVersion\": \"${PARLUNE_BUILD_NUMBER}\"")
  foreach(pair IN ITEMS "ParluneAccountOrigin=PARLUNE_ACCOUNT_ORIGIN" "ParluneCaptchaOrigin=PARLUNE_CAPTCHA_ORIGIN"
                        "ParluneUpdateManifest=PARLUNE_UPDATE_MANIFEST" "ParluneWorkspace=PARLUNE_WORKSPACE"
                        "ParluneUpdatePublicKey=PARLUNE_UPDATE_PUBLIC_KEY")
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 key)
    list(GET kv 1 var)
    if(NOT "${${var}}" STREQUAL "")
      string(REPLACE "\\" "\\\\" value "${${var}}")
      string(REPLACE "\"" "\\\"" value "${value}")
      string(APPEND info ",\n  \"${key}\": \"${value}\"")
    endif()
  endforeach()
  string(APPEND info "\n}\n")
  file(GENERATE OUTPUT "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:${target}>.app-info.json" CONTENT "${info}")
  install(TARGETS ${target} RUNTIME DESTINATION bin)
  # Installed under share/<program>/, where a system install reads it (a
  # program folder holds commands only); an application folder moves it to
  # Contents/app-info.json.
  install(FILES "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:${target}>.app-info.json"
          DESTINATION share/$<TARGET_FILE_NAME:${target}> RENAME app-info.json)
endfunction()
