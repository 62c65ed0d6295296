/* Added to the default linker script of the sanitized CGI programs (cmake/lumaro.cmake): their
   zero-initialised data, the sanitizer runtimes' tables among it, is placed before .data and so is
   read from the program's file rather than allocated as zero pages. */
SECTIONS
{
  .data.zeroed : { *(.bss .bss.* COMMON) }
}
INSERT BEFORE .data;
