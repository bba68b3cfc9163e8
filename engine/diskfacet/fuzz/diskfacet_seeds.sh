#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the facet document target: no outside tool writes the
# format, so the documents are written here after its description (a
# plan with an extended partition and a free block, and one in another
# case and order), and xmllint checks that each is well-formed.
#   engine/diskfacet/fuzz/diskfacet_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"

geometry() {
  printf '<DiskGeometry><TotalSectors>0x%016x</TotalSectors><Cylinders>%u</Cylinders>' "$1" "$2"
  printf '<TracksPerCylinder>%u</TracksPerCylinder><SectorsPerTrack>%u</SectorsPerTrack>' "$3" "$4"
  printf '<BytesPerSector>512</BytesPerSector></DiskGeometry>'
}
record() {  # start size primary free formatted fs tag
  printf '<!--Partition parameters--><PartitionParams><fdiskStart>0x%016x</fdiskStart>' "$1"
  printf '<fdiskSize>0x%016x</fdiskSize><minSize>0x%016x</minSize>' "$2" "$(($2 / 2))"
  printf '<maxSize>0x%016x</maxSize><primary>%s</primary><freespace>%s</freespace>' "$(($2 * 4))" "$3" "$4"
  printf '<formatted>%s</formatted><resizable>%s</resizable>' "$5" "$5"
  if [ "${5,,}" = yes ]; then printf '<fsType>%s</fsType><clusterSize>4096</clusterSize>' "$6"; fi
  printf '<tag>%s</tag></PartitionParams>' "$7"
}
facet() {  # name, then records
  local name=$1; shift
  printf '<%s><!--Disk parameters--><DiskParams>' "$name"
  geometry 409600 25 255 63
  printf '<ExtendedPartitionParams><extendedStartSector>0x%016x</extendedStartSector>' 237568
  printf '<extendedSectorsPerSize>0x%016x</extendedSectorsPerSize></ExtendedPartitionParams>' 153600
  printf '</DiskParams><PartitionsFacet partitionsNumber="3">%s</PartitionsFacet></%s>' "$*" "$name"
}
options() {
  printf '<CopyDiskOptions><ResizeProportionaly>Yes</ResizeProportionaly>'
  printf '<AutoConvertToFat32>Yes</AutoConvertToFat32><AlignPartitions>No</AlignPartitions>'
  printf '<newStart>0x%016x</newStart><newSize>0x%016x</newSize>' 2048 817118
  printf '<dstFirstUsableSector>0x%016x</dstFirstUsableSector>' 34
  printf '<dstLastUsableSector>0x%016x</dstLastUsableSector>' 819166
  geometry 819200 400 2 1024
  printf '</CopyDiskOptions>'
}
records="$(record 2048 81920 Yes No Yes Fat32 0000000000000001)$(record 83968 153600 Yes No No - 0000000000000002)$(record 239616 151552 No No Yes Ntfs 0000000000000003)"
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<CopyDiskTest>'
  facet SourceDiskFacet "$records"
  options
  facet TargetDiskFacet "$records"
  printf '</CopyDiskTest>\n'
} > "$out/plan.xml"
{
  printf '<?xml version="1.0"?><copydisktest>'
  options
  facet TargetDiskFacet "$(record 2048 4096 YES no yes hfs 00000000000000FF)"
  facet SourceDiskFacet "$(record 2048 4096 yes no yes EXT4FS 00000000000000FF)"
  printf '</copydisktest>'
} > "$out/order.xml"
for f in "$out"/*.xml; do xmllint --noout "$f"; done
