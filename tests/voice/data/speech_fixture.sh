#!/bin/sh
# Speaks four short Mandarin phrases with espeak-ng, each resampled to 16 kHz
# mono and trimmed of its own leading and trailing silence, and joins them
# with silences of 1000, 250 and 2000 ms (500 ms before and after). Writes
# raw 16-bit little-endian PCM to $1/speech.raw and prints each phrase's
# length in milliseconds, one a line.
set -eu
out=$1
cd "$out"
i=0
for phrase in "打开文件夹" "点击保存按钮" "然后关闭窗口" "选择下一个表格"; do
  i=$((i + 1))
  espeak-ng -v cmn -w raw$i.wav "$phrase"
  sox raw$i.wav -r 16000 -c 1 -b 16 -e signed-integer p$i.wav \
    silence 1 0.01 1% reverse silence 1 0.01 1% reverse
  soxi -s p$i.wav | awk '{ printf "%d\n", $1 / 16 }'
done
silence() { sox -n -r 16000 -c 1 -b 16 -e signed-integer "$1" trim 0 "$2"; }
silence edge.wav 0.5
silence g1.wav 1.0
silence g2.wav 0.25
silence g3.wav 2.0
sox edge.wav p1.wav g1.wav p2.wav g2.wav p3.wav g3.wav p4.wav edge.wav -t raw -e signed-integer -b 16 -L speech.raw
