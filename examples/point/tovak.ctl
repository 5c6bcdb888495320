; tovak control file for a point: 2:9999/10.1, whose boss is 2:9999/10.
; The point calls its boss with Debian's binkd (point/binkd.cfg)
; and tosses what it fetched. Directories must exist before the first run.
; Check this file with tovak --check after every edit. See tovak(1).

; The main address is a point with no point net: packets to the boss carry
; it in a type 2+ header (net -1, the real net in the auxiliary word), and
; the boss keeps our mail in its outbound's point directory.
NODE 2:9999/10.1
SYSOP Jim Point

MAILPATH     /var/spool/ftn/netmail
FILESPATH    /var/spool/ftn/inb
OUTBOUNDPATH /var/spool/ftn/outb
BBSPATH      /var/spool/ftn/msgbase
IVRELPATH    /var/lib/tovak
BADMSGS      /var/spool/ftn/bad

; A point usually gets plain packets; unpacking is there for bosses that
; send archives (switch PU).
UNARCCOMMAND unzip -o -j -qq %A

OMMM
MSGID                                ; exported mail without a MSGID gets one
ROUTE 2:9999/10 *   ; netmail goes through the boss
; Keep SEEN-BY and PATH lines out of the stored messages: a point passes
; echomail to nobody.
NOSEENBY
NOPATH
