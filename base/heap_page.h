// The C library's heap of a short-lived process (a CGI request, a host event run by hand) on one
// 2 MB page: its strings, JSON values and SQLite's blocks then cost one page fault, where 4 kB pages
// cost one fault each.
#pragma once

// Lays the heap out so that its next 2 MB lie on one page the kernel may back whole (MADV_HUGEPAGE).
// Call once, early in main, in one thread; when the heap is not laid out as expected it is left as
// it stands. Nothing with the address sanitizer, which keeps its own heap.
void Lm_Heap_On_Huge_Page();
