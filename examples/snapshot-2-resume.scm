; Resumes the state that snapshot-1-save.scm saved in book.snap: the book
; and the procedures over it come back as they were, ready to use. Run it
; from the directory snapshot-1-save.scm ran in: book.snap is looked for
; in the current directory.

(portal-resume "book.snap")

(length book)
(town-of 'grace)
(add! 'barbara 'boston)
(names-in 'london)

; Definitions made after the resume work like any others.
(define (towns) (map (lambda (entry) (car (cdr entry))) book))
(towns)
