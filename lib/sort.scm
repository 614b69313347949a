;;; sort.scm: stable merge sort, as guile's sort takes it. Needs no other
;;; library file.
;;;
;;; Defines:
;;;   (sort sequence less?), (stable-sort sequence less?), (merge a b less?),
;;;   (sorted? sequence less?).
;;;
;;; stable-sort is sort under a second name. sort takes a list or a
;;; vector and gives a new one of the same kind; the sequence given is
;;; left as it was. Elements that neither precede the other keep their
;;; order. It is a natural merge sort: the input is cut into runs
;;; already in order (a strictly descending run is turned round), then
;;; neighbouring runs are merged until one is left, so it takes
;;; O(n log n) calls of less? and O(n) for input already sorted either
;;; way. A vector is sorted as a list and made a vector again.
;;;
;;; Every name here is an ordinary global: a later define of the same name
;;; wins for the code that follows it, while the library's own procedures
;;; keep the definitions they were made with. Names beginning with % are
;;; internal helpers.

;; a and b merged; on a tie the element of a comes first. The heads x
;; and y are kept apart from the rests, and only the list just taken from
;; can run out, so a step makes one comparison and one emptiness test.
(define (merge a b less?)
  (cond ((null? a) b)
        ((null? b) a)
        (else
         (let loop ((x (car a)) (a (cdr a)) (y (car b)) (b (cdr b)) (acc '()))
           (if (less? y x)
               (if (null? b)
                   (append (reverse acc) (cons y (cons x a)))
                   (loop x a (car b) (cdr b) (cons y acc)))
               (if (null? a)
                   (append (reverse acc) (cons x (cons y b)))
                   (loop (car a) (cdr a) y b (cons x acc))))))))

;; The list cut into runs in order, each a new list.
(define (%runs l less?)
  (let next-run ((l l) (runs '()))
    (if (null? l)
        (reverse runs)
        (let ((first (car l)) (rest (cdr l)))
          (if (and (pair? rest) (less? (car rest) first))
              ;; strictly descending: collect reversed, which puts it in order
              (let down ((l (cdr rest)) (prev (car rest)) (run (list (car rest) first)))
                (if (and (pair? l) (less? (car l) prev))
                    (down (cdr l) (car l) (cons (car l) run))
                    (next-run l (cons run runs))))
              (let up ((l rest) (prev first) (run (list first)))
                (if (and (pair? l) (not (less? (car l) prev)))
                    (up (cdr l) (car l) (cons (car l) run))
                    (next-run l (cons (reverse run) runs)))))))))

;; One list from the runs, merging neighbours pass after pass.
(define (%merge-runs runs less?)
  (let pass ((runs runs))
    (cond ((null? runs) '())
          ((null? (cdr runs)) (car runs))
          (else
           (pass (let pair-up ((l runs) (acc '()))
                   (cond ((null? l) (reverse acc))
                         ((null? (cdr l)) (reverse (cons (car l) acc)))
                         (else (pair-up (cdr (cdr l))
                                        (cons (merge (car l) (car (cdr l)) less?) acc))))))))))

(define (sort sequence less?)
  (if (vector? sequence)
      (list->vector (%merge-runs (%runs (vector->list sequence) less?) less?))
      (%merge-runs (%runs sequence less?) less?)))

(define stable-sort sort)

(define (sorted? sequence less?)
  (let loop ((l (if (vector? sequence) (vector->list sequence) sequence)))
    (cond ((not (pair? l)) #t)
          ((not (pair? (cdr l))) #t)
          ((less? (car (cdr l)) (car l)) #f)
          (else (loop (cdr l))))))
