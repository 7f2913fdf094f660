# Compresses every file of the interface build (DIST) with brotli and writes OUT/
# embedded_assets.cpp, which includes the compressed bytes into read-only data.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
file(REMOVE_RECURSE ${OUT}/compressed)
file(MAKE_DIRECTORY ${OUT}/compressed)

set(asm "")
set(decls "")
set(entries "")
set(i 0)
foreach(f IN LISTS files)
  set(br ${OUT}/compressed/${i}.br)
  execute_process(COMMAND ${BROTLI} -q 11 -w 24 -f -c ${DIST}/${f} OUTPUT_FILE ${br}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${f}")
  endif()
  file(SIZE ${br} size)
  string(APPEND asm "  \".globl vellora_asset_${i}\\n.hidden vellora_asset_${i}\\n.balign 16\\nvellora_asset_${i}:\\n.incbin \\\"${br}\\\"\\n\"\n")
  string(APPEND decls "extern \"C\" const std::uint8_t vellora_asset_${i}[];\n")
  string(APPEND entries "    {\"/${f}\", {vellora_asset_${i}, ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()

set(text "// Generated from the interface build; do not edit.
#include <array>
#include <cstdint>

#include \"config/embedded.hpp\"

asm(\".section .rodata\\n\"
${asm}  \".previous\\n\");

${decls}
namespace {
const std::array<vellora::config::Asset, ${i}> table{{
${entries}}};
}  // namespace

vellora::config::AssetTable vellora::config::embedded_assets() { return vellora::config::AssetTable(table); }
")
set(target ${OUT}/embedded_assets.cpp)
file(WRITE ${target}.new "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${target}.new ${target})
file(REMOVE ${target}.new)
