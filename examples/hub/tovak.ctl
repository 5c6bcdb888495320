; tovak control file for a small hub: 2:9999/1, fed by its uplink 2:9900/1,
; feeding the nodes 2:9999/10, 2:9999/11 and 2:9999/12. Echomail is
; forwarded to every downlink that has not seen it (switch EF) and packed
; into archives (PA). Directories must exist before the first run.
; See tovak(1).

NODE 2:9999/1
SYSOP Hank Hub

MAILPATH     /var/spool/ftn/netmail
FILESPATH    /var/spool/ftn/inbound
OUTBOUNDPATH /var/spool/ftn/outbound
ARCHIVEPATH  /var/spool/ftn/work     ; work packets wait here
BBSPATH      /var/spool/ftn/msgbase
IVRELPATH    /var/lib/tovak
BADMSGS      /var/spool/ftn/bad
DUPPATH      /var/spool/ftn/dupes

PASSWORDFILE /etc/tovak/passwords

ARCCOMMAND   zip -j -q %A %F
UNARCCOMMAND unzip -o -j -qq %A

OMMM
MAXPKT 512
MAXARC 2048

RETAIN 21
RETAIN FIDOTEST 7
