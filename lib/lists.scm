;;; lists.scm: list procedures beyond the builtins, as R7RS and SRFI-1
;;; define them. Needs no other library file.
;;;
;;; Defines:
;;;   caar cadr cdar cddr, caaar caadr cadar caddr cdaar cdadr cddar cdddr,
;;;   cadddr cddddr, list-tail list-ref take drop last-pair last list-copy,
;;;   (iota n [start step]), memq memv assq assv, (delete x l [=]),
;;;   remove partition count find find-tail any every list-index,
;;;   fold fold-right reduce, (append-all l ...), (delete-duplicates l [=]).
;;;
;;; Within the dialect:
;;; - A predicate's result counts as in `if`: #f and () are false.
;;; - `partition` gives its two results as a list of two lists,
;;;   (in out), since there are no multiple values.
;;; - `memq`/`memv`/`assq`/`assv` compare with eqv? (there is no eq?).
;;; - `any`, `every`, `count`, `fold` and `fold-right` take one or more
;;;   lists and stop at the end of the shortest; the others take one list.
;;; - An index past the end, or a list where a pair is needed, ends the
;;;   run with the message of the builtin that met it (car or cdr).
;;;
;;; Every name here is an ordinary global: a later define of the same name
;;; wins for the code that follows it, while the library's own procedures
;;; keep the definitions they were made with. Names beginning with % are
;;; internal helpers. No procedure here calls itself through its global
;;; name, so redefining one never changes another.

(define (caar x) (car (car x)))
(define (cadr x) (car (cdr x)))
(define (cdar x) (cdr (car x)))
(define (cddr x) (cdr (cdr x)))
(define (caaar x) (car (car (car x))))
(define (caadr x) (car (car (cdr x))))
(define (cadar x) (car (cdr (car x))))
(define (caddr x) (car (cdr (cdr x))))
(define (cdaar x) (cdr (car (car x))))
(define (cdadr x) (cdr (car (cdr x))))
(define (cddar x) (cdr (cdr (car x))))
(define (cdddr x) (cdr (cdr (cdr x))))
(define (cadddr x) (car (cdr (cdr (cdr x)))))
(define (cddddr x) (cdr (cdr (cdr (cdr x)))))

(define (list-tail l k)
  (let loop ((l l) (k k))
    (if (> k 0) (loop (cdr l) (- k 1)) l)))

(define (list-ref l k) (car (list-tail l k)))

(define drop list-tail)

;; The first k elements, as a new list.
(define (take l k)
  (let loop ((l l) (k k) (acc '()))
    (if (> k 0)
        (loop (cdr l) (- k 1) (cons (car l) acc))
        (reverse acc))))

(define (last-pair l)
  (let loop ((l l))
    (if (pair? (cdr l)) (loop (cdr l)) l)))

(define (last l) (car (last-pair l)))

;; The reversed list rev in front of tail, sharing tail.
(define (%append-reverse rev tail)
  (if (null? tail) (reverse rev) (append (reverse rev) tail)))

;; A new spine; an improper tail is kept as it is.
(define (list-copy l)
  (let loop ((l l) (acc '()))
    (if (pair? l)
        (loop (cdr l) (cons (car l) acc))
        (%append-reverse acc l))))

;; start, start+step, ... n numbers, built from the last one backwards.
(define (iota n . options)
  (let ((start (if (pair? options) (car options) 0))
        (step (if (and (pair? options) (pair? (cdr options))) (cadr options) 1)))
    (let loop ((i (- n 1)) (acc '()))
      (if (< i 0)
          acc
          (loop (- i 1) (cons (+ start (* i step)) acc))))))

(define (memv x l)
  (let loop ((l l))
    (cond ((not (pair? l)) #f)
          ((eqv? x (car l)) l)
          (else (loop (cdr l))))))

(define memq memv)

(define (assv x alist)
  (let loop ((l alist))
    (cond ((not (pair? l)) #f)
          ((eqv? x (car (car l))) (car l))
          (else (loop (cdr l))))))

(define assq assv)

;; Every element not equal to x; (= x element) with the optional =.
(define (delete x l . options)
  (let ((same? (if (pair? options) (car options) equal?)))
    (filter (lambda (e) (not (same? x e))) l)))

(define (remove pred l)
  (filter (lambda (e) (not (pred e))) l))

(define (partition pred l)
  (let loop ((l l) (in '()) (out '()))
    (cond ((null? l) (list (reverse in) (reverse out)))
          ((pred (car l)) (loop (cdr l) (cons (car l) in) out))
          (else (loop (cdr l) in (cons (car l) out))))))

(define (find-tail pred l)
  (let loop ((l l))
    (cond ((not (pair? l)) #f)
          ((pred (car l)) l)
          (else (loop (cdr l))))))

(define (find pred l)
  (let ((tail (find-tail pred l)))
    (if (pair? tail) (car tail) #f)))

(define (list-index pred l)
  (let loop ((l l) (i 0))
    (cond ((not (pair? l)) #f)
          ((pred (car l)) i)
          (else (loop (cdr l) (+ i 1))))))

;; Whether every list of ls is a pair: the step of the many-list forms.
(define (%all-pairs? ls)
  (let loop ((ls ls))
    (cond ((null? ls) #t)
          ((pair? (car ls)) (loop (cdr ls)))
          (else #f))))

;; The tuples of the lists ls, (x1 y1 ...) (x2 y2 ...) up to the end of
;; the shortest, last one first: fold-right's walk from the right.
(define (%tuples-reversed ls)
  (let loop ((ls ls) (acc '()))
    (if (%all-pairs? ls)
        (loop (map cdr ls) (cons (map car ls) acc))
        acc)))

;; The many-list forms below step the lists in lockstep, taking the cars
;; of one step at a time, so that any and every stop at the first answer.
(define (any pred l . more)
  (if (null? more)
      (let loop ((l l))
        (if (pair? l)
            (let ((r (pred (car l))))
              (if r r (loop (cdr l))))
            #f))
      (let loop ((ls (cons l more)))
        (if (%all-pairs? ls)
            (let ((r (apply pred (map car ls))))
              (if r r (loop (map cdr ls))))
            #f))))

;; #t for empty lists, else the last result, or #f at the first false one.
(define (every pred l . more)
  (if (null? more)
      (let loop ((l l) (last #t))
        (if (pair? l)
            (let ((r (pred (car l))))
              (if r (loop (cdr l) r) #f))
            last))
      (let loop ((ls (cons l more)) (last #t))
        (if (%all-pairs? ls)
            (let ((r (apply pred (map car ls))))
              (if r (loop (map cdr ls) r) #f))
            last))))

(define (count pred l . more)
  (if (null? more)
      (let loop ((l l) (n 0))
        (if (pair? l)
            (loop (cdr l) (if (pred (car l)) (+ n 1) n))
            n))
      (let loop ((ls (cons l more)) (n 0))
        (if (%all-pairs? ls)
            (loop (map cdr ls) (if (apply pred (map car ls)) (+ n 1) n))
            n))))

;; (kons element acc) from the left; with several lists
;; (kons e1 e2 ... acc).
(define (fold kons acc l . more)
  (if (null? more)
      (let loop ((l l) (acc acc))
        (if (pair? l) (loop (cdr l) (kons (car l) acc)) acc))
      (let loop ((ls (cons l more)) (acc acc))
        (if (%all-pairs? ls)
            (loop (map cdr ls) (apply kons (append (map car ls) (list acc))))
            acc))))

;; (kons element acc) from the right, in constant stack: over the
;; reversed list.
(define (fold-right kons acc l . more)
  (if (null? more)
      (let loop ((l (reverse l)) (acc acc))
        (if (pair? l) (loop (cdr l) (kons (car l) acc)) acc))
      (let loop ((ts (%tuples-reversed (cons l more))) (acc acc))
        (if (pair? ts)
            (loop (cdr ts) (apply kons (append (car ts) (list acc))))
            acc))))

;; ridentity for the empty list, else fold over the rest from the first.
(define (reduce f ridentity l)
  (if (pair? l) (fold f (car l) (cdr l)) ridentity))

;; Any number of lists joined; the last one is shared, not copied.
(define (append-all . lists)
  (if (null? lists)
      '()
      (let loop ((rev (cdr (reverse lists))) (acc (car (last-pair lists))))
        (if (pair? rev)
            (loop (cdr rev) (append (car rev) acc))
            acc))))

;; The first occurrence of each element, in order; (= earlier later)
;; with the optional =. Quadratic, as any equality-only method is.
(define (delete-duplicates l . options)
  (let ((same? (if (pair? options) (car options) equal?)))
    (let loop ((l l) (kept '()))
      (cond ((null? l) (reverse kept))
            ((any (lambda (k) (same? k (car l))) kept) (loop (cdr l) kept))
            (else (loop (cdr l) (cons (car l) kept)))))))
