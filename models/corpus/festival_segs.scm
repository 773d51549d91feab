;; One sentence said by a festival diphone voice, with the end time of every segment.
;;   festival --script festival_segs.scm VOICE TEXTFILE OUT.wav OUT.segs
;; VOICE is kal_diphone, ked_diphone or cmu_us_slt_arctic_hts; TEXTFILE holds the sentence as one Scheme
;; string literal (read as data, never evaluated; festival splits its arguments at
;; blanks, so a sentence cannot be one). OUT.segs: a line per segment,
;; "<end seconds>\t<phone>".
;; A script run by --script starts without the voices: load them as festival does.
(load (path-append datadir "init.scm"))
(set! args argv)
(if (not (equal? (length args) 4))
    (begin (format stderr "festival_segs: VOICE TEXTFILE OUT.wav OUT.segs\n") (exit 1)))
(set! voice (car args))
(if (string-equal voice "kal_diphone")
    (voice_kal_diphone)
    (if (string-equal voice "ked_diphone")
        (voice_ked_diphone)
        (if (string-equal voice "cmu_us_slt_arctic_hts")
            (voice_cmu_us_slt_arctic_hts)
            (begin (format stderr "festival_segs: unknown voice %s\n" voice) (exit 1)))))
(set! text (car (load (car (cdr args)) t)))
(if (not (equal? (typeof text) (quote string)))
    (begin (format stderr "festival_segs: the text file holds no string\n") (exit 1)))
;; Utterance does not evaluate its arguments: the text goes in as the string it is.
(set! utt (utt.synth (eval (list 'Utterance 'Text text))))
(utt.save.wave utt (car (cdr (cdr args))) 'riff)
(set! fd (fopen (car (cdr (cdr (cdr args)))) "w"))
(mapcar
 (lambda (s) (format fd "%f\t%s\n" (item.feat s "end") (item.name s)))
 (utt.relation.items utt 'Segment))
(fclose fd)
