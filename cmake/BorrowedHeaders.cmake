# A cross build cannot use the build machine's /usr/include: its C library and system headers
# are Linux's. Boost (Asio, Beast) and nlohmann json are header-only on the host's path, so
# only their two folders are lent to the cross compiler, through links in the build tree.
set(borrowed "${CMAKE_BINARY_DIR}/borrowed-include")
file(MAKE_DIRECTORY "${borrowed}")
foreach(dir boost nlohmann)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup")
  endif()
  if(NOT IS_SYMLINK "${borrowed}/${dir}")
    file(CREATE_LINK "/usr/include/${dir}" "${borrowed}/${dir}" SYMBOLIC)
  endif()
endforeach()

file(STRINGS "${borrowed}/boost/version.hpp" boost_version REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" boost_version "${boost_version}")
if(boost_version LESS 107400)
  message(FATAL_ERROR "Boost 1.74 or later is needed, found ${boost_version}")
endif()

add_library(Boost::boost INTERFACE IMPORTED)
set_target_properties(Boost::boost PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${borrowed}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${borrowed}")
