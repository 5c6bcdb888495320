; tovak control file for a leaf node: 2:9999/10, fed by its hub 2:9999/1.
; Debian's binkd (node/binkd.cfg) receives into /var/spool/ftn/inb and
; sends from /var/spool/ftn/outb; tovak logs to /var/log/tovak/Tovak.log
; (LOGFILE). Directories must exist before the first run. Check this file
; with tovak --check after every edit. Everything after ";" is a comment.
; See tovak(1).

NODE 2:9999/10                       ; own address (the first is the main one)
SYSOP Jane Sysop

MAILPATH     /var/spool/ftn/netmail  ; netmail directory
FILESPATH    /var/spool/ftn/inb      ; binkd's secure inbound
OUTBOUNDPATH /var/spool/ftn/outb     ; binkd's outbound (its "domain" line)
BBSPATH      /var/spool/ftn/msgbase  ; home of the message base
IVRELPATH    /var/lib/tovak          ; TK_Dups.Sig and Tovak.CRF live here
BADMSGS      /var/spool/ftn/bad      ; mail for unknown areas, refused mail
DUPPATH      /var/spool/ftn/dupes    ; duplicate echomail (leave out to drop it)

PASSWORDFILE /etc/tovak/passwords    ; packet passwords: the hub's HUBPKT1
PS                                   ; packets from the hub must carry it

; Mail archives: zip and unzip are started without a shell.
; %A is the archive, %F the packet.
ARCCOMMAND   zip -j -q %A %F
UNARCCOMMAND unzip -o -j -qq %A

OMMM                                 ; .out/.flo outbound, as binkd reads it
MSGID                                ; exported mail without a MSGID gets one
ROUTE 2:9999/1 *                     ; all netmail goes through the hub
; NOSYNC                              ; only on storage that survives a power cut by itself:
;                                     ; the run then skips its syncs (faster, may lose mail)
MAXPKT 360                           ; kilobytes per outbound packet
MAXARC 1024                          ; kilobytes per mail archive
LOGFILE  /var/log/tovak/Tovak.log    ; TK_ERROR.LOG goes beside it
LOGLEVEL 5                           ; 6 logs every message

; Signatures for the duplicate test: 30 days, the busy area 14.
RETAIN 30
RETAIN FIDOTEST 14
