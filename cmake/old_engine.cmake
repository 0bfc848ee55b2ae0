# The format engine of another commit, linked beside this one so that the two
# can be compared in one binary: an old-against-new differential run
# (format_old_new_tests) and an interleaved benchmark (printk_old).
# MINISYSLOG_OLD_ENGINE names the root of that commit's tree; tools/engine-old-new
# extracts one and sets it. The old engine's entry points and its renderings
# are renamed old_*; it shares this build's texts and platform services.
set(MINISYSLOG_OLD_ENGINE "" CACHE PATH "Source tree of an older commit whose format engine is compared")
if(MINISYSLOG_OLD_ENGINE)
  add_library(minisyslog_old_engine STATIC
    ${MINISYSLOG_OLD_ENGINE}/format/printk.cpp
    ${MINISYSLOG_OLD_ENGINE}/format/render.cpp)
  if(EXISTS ${MINISYSLOG_OLD_ENGINE}/format/text_copy.cpp)
    target_sources(minisyslog_old_engine PRIVATE ${MINISYSLOG_OLD_ENGINE}/format/text_copy.cpp)
  endif()
  target_include_directories(minisyslog_old_engine BEFORE PRIVATE
    ${MINISYSLOG_OLD_ENGINE} ${MINISYSLOG_OLD_ENGINE}/include)
  target_compile_definitions(minisyslog_old_engine PRIVATE
    printk_vsnprintf=old_printk_vsnprintf
    printk_snprintf=old_printk_snprintf
    printk_render=old_printk_render
    printk_copy_text=old_printk_copy_text)
  target_link_libraries(minisyslog_old_engine PUBLIC minisyslog)
endif()
