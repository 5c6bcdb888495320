; tovak control file for a small hub: 2:9999/1, fed by its uplink 2:9900/1,
; feeding the nodes 2:9999/10, 2:9999/11 and 2:9999/12. Echomail is
; forwarded to every downlink that has not seen it (switch EF) and packed
; into archives (PA). Debian's binkd (hub/binkd.cfg) receives into
; /var/spool/ftn/inb and sends from /var/spool/ftn/outb. Directories must
; exist before the first run. Check this file with tovak --check after
; every edit. See tovak(1).

NODE 2:9999/1
SYSOP Hank Hub

MAILPATH     /var/spool/ftn/netmail
FILESPATH    /var/spool/ftn/inb
OUTBOUNDPATH /var/spool/ftn/outb
ARCHIVEPATH  /var/spool/ftn/work     ; work packets wait here
BBSPATH      /var/spool/ftn/msgbase
IVRELPATH    /var/lib/tovak
BADMSGS      /var/spool/ftn/bad
DUPPATH      /var/spool/ftn/dupes

PASSWORDFILE /etc/tovak/passwords    ; one packet password per link
; Switches that every run of the hub adds to those of tovak-run:
PS      ; packets for the hub must carry their link's password
PF      ; packets for another system (a binkd "share" line's) go on whole
NF      ; netmail for other systems is forwarded

; Netmail routing, first match decides: the hub's own nodes get their
; netmail themselves, everything else goes to the uplink.
ROUTE DIRECT 2:9999/*
ROUTE 2:9900/1 1:* 2:* 3:* 4:*

ARCCOMMAND   zip -j -q %A %F
UNARCCOMMAND unzip -o -j -qq %A

OMMM
MSGID                                ; exported mail without a MSGID gets one
MAXPKT 512
MAXARC 2048

; Links that link and unlink areas themselves by netmail to AreaFix at
; 2:9999/1, the password as the subject (see AREAFIX in tovak(1)). Each
; link gets a password of its own: choose them, then remove the ";".
; The areas file must be writable by the user tovak runs as, and so must
; its directory (the new file is written beside it): keep areas.bbs in
; /var/lib/tovak and link /etc/tovak/areas.bbs to it.
;AREAFIX 2:9999/10 choose-a-password
;AREAFIX 2:9999/11 choose-another
;AREAFIX 2:9999/12 and-another

RETAIN 21
RETAIN FIDOTEST 7
