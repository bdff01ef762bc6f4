# The built-in firmware images: symbol, file in the ROM folder, exact size.
# Shared by the configure-time check and the build-time embedding script.
set(TESSAN_ROM_IMAGES
  ROM_SYSTEM            apple2e-enhanced.rom    16384
  ROM_SYSTEM_II_PLUS    apple2plus.rom          12288
  ROM_SYSTEM_IIC        apple2c.rom             16384
  ROM_SYSTEM_IIGS       apple2gs-rom01.rom      131072
  ROM_CHAR              apple2e-video.rom       8192
  ROM_CHAR_II_PLUS      apple2plus-video.rom    2048
  ROM_CHAR_IIC          apple2c-video.rom       4096
  ROM_CHAR_IIGS         apple2gs-video.rom      4096
  ROM_ADB_MICRO         apple2gs-adb-micro.rom  3072
  ROM_DISK2             disk2-boot-p5.rom       256
  ROM_DISK2_SEQUENCER   disk2-sequencer-p6.rom  256
  ROM_SSC               ssc.rom                 2048
  ROM_THUNDERCLOCK      thunderclock.rom        2048
  ROM_MOUSE             mouse.rom               2048
  ROM_PARALLEL          parallel.rom            512
)
