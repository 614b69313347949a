; Builds a small address book and saves the whole interpreter state to
; book.snap. snapshot-2-resume.scm, run later in the same directory,
; resumes it and goes on from there.
;
; book.snap goes to the current directory: run both from the same one,
; e.g. from the top of the source tree:
;   ./build/brindlewharf < examples/snapshot-1-save.scm
;   ./build/brindlewharf < examples/snapshot-2-resume.scm

(define book '())

(define (add! name town)
  (set! book (cons (list name town) book))
  (length book))

(define (town-of name)
  (let ((entry (assoc name book)))
    (if entry (car (cdr entry)) 'unknown)))

(define (names-in town)
  (map car (filter (lambda (entry) (eqv? (car (cdr entry)) town)) book)))

(add! 'ada 'london)
(add! 'alan 'manchester)
(add! 'grace 'arlington)
(add! 'edsger 'austin)
(add! 'tony 'london)

(town-of 'alan)
(names-in 'london)

; Prints nothing when it saves, #f when it cannot.
(portal-save "book.snap")
(display "saved the book of ") (display (length book)) (display " people") (newline)
