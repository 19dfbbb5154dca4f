# Writes OUTPUT, a C++ source holding every file of the folder PAGE as a
# byte array, for renderer/PageFiles.cc. Run with cmake -P.
file(GLOB files RELATIVE ${PAGE} ${PAGE}/*)
list(SORT files)
set(arrays "")
set(table "")
set(index 0)
foreach(name ${files})
  if(IS_DIRECTORY ${PAGE}/${name})
    continue()
  endif()
  file(READ ${PAGE}/${name} hex HEX)
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new
  "// Made by EmbedPage.cmake from platform/renderer/page/; do not edit.\n"
  "#include \"platform/renderer/PageFiles.h\"\n\n"
  "namespace platform::renderer {\n\nnamespace {\n${arrays}}  // namespace\n\n"
  "extern const PageFile kPageFiles[] = {\n${table}    {\"\", nullptr, 0}};\n"
  "extern const std::size_t kPageFileCount = ${index};\n\n}  // namespace platform::renderer\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
