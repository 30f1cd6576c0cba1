# Every deliverable of the library, with its instruction set and the
# denormal mode that OrvNQSproc runs under.
#
#              name                      platform         year     instruction set  denormal mode
orv_deliverable(orv_generic              PLATFORM windows YEAR 2010 ISA x87          DENORMAL none)
orv_deliverable(orv_generic              PLATFORM windows YEAR 2011 ISA sse2         DENORMAL none)
orv_deliverable(orv_athlon               PLATFORM windows YEAR 2010 ISA x87          DENORMAL none)
orv_deliverable(orv_athlon               PLATFORM windows YEAR 2011 ISA sse2         DENORMAL none)
orv_deliverable(orv_athlon4              PLATFORM windows YEAR 2010 ISA sse          DENORMAL ftz)
orv_deliverable(orv_athlon4              PLATFORM windows YEAR 2011 ISA sse2         DENORMAL ftz)
orv_deliverable(orv_pentium4             PLATFORM windows YEAR 2010 ISA sse2         DENORMAL ftz_daz)
orv_deliverable(orv_pentium4             PLATFORM windows YEAR 2011 ISA sse2         DENORMAL ftz_daz)
orv_deliverable(orv_generic_multi_core   PLATFORM windows YEAR 2010 ISA sse2         DENORMAL none)
orv_deliverable(orv_generic_multi_core   PLATFORM windows YEAR 2011 ISA sse2         DENORMAL none)
orv_deliverable(orv_linux_a1             PLATFORM linux             ISA sse2         DENORMAL ftz_daz)
orv_deliverable(orv_linux_a2             PLATFORM linux             ISA sse          DENORMAL ftz)
orv_deliverable(orv_linux_a3             PLATFORM linux             ISA sse2         DENORMAL ftz_daz)
orv_deliverable(orv_linux_a4             PLATFORM linux             ISA sse2         DENORMAL ftz_daz)
orv_deliverable(orv_linux_b1             PLATFORM linux             ISA sse2         DENORMAL none)
orv_deliverable(orv_linux_b2             PLATFORM linux             ISA sse          DENORMAL none)
