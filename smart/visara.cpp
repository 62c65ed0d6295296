// libvisara: the exported entry points of the common library for the host's services.
// The library itself is the whole common library linked in; see smart/CMakeLists.txt.
