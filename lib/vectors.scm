;;; vectors.scm: vector procedures beyond the builtins, as R7RS and SRFI-133
;;; (and MIT Scheme for vector-grow) define them. Needs no other library
;;; file.
;;;
;;; Defines:
;;;   (vector-map f v ...), (vector-for-each f v ...),
;;;   (vector-fill! v x [start end]), (vector-copy v [start end]),
;;;   (vector-copy! to at from [start end]), (vector-append v ...),
;;;   (vector-grow v n), (vector-binary-search v value compare).
;;;
;;; Within the dialect:
;;; - vector-map and vector-for-each take one or more vectors and stop at
;;;   the end of the shortest; vector-for-each goes from index 0 up.
;;; - vector-grow gives a new vector of n elements, v's first and #f in
;;;   the rest.
;;; - vector-binary-search looks in a vector sorted by compare, which is
;;;   called as (compare element value) and gives a negative integer, zero
;;;   or a positive integer; it gives the index of an element for which
;;;   compare gives zero, or #f.
;;; - An index out of range ends the run with the message of vector-ref or
;;;   vector-set!.
;;;
;;; Every name here is an ordinary global: a later define of the same name
;;; wins for the code that follows it, while the library's own procedures
;;; keep the definitions they were made with. Names beginning with % are
;;; internal helpers.

;; The least length of the vectors of a list.
(define (%shortest vs)
  (apply min (map vector-length vs)))

(define (vector-map f v . more)
  (if (null? more)
      (list->vector (map f (vector->list v)))
      (let ((vs (cons v more)))
        (let loop ((i (- (%shortest vs) 1)) (acc '()))
          (if (< i 0)
              (list->vector acc)
              (loop (- i 1)
                    (cons (apply f (map (lambda (x) (vector-ref x i)) vs)) acc)))))))

(define (vector-for-each f v . more)
  (if (null? more)
      (for-each f (vector->list v))
      (let ((vs (cons v more)))
        (let ((n (%shortest vs)))
          (let loop ((i 0))
            (if (< i n)
                (begin (apply f (map (lambda (x) (vector-ref x i)) vs))
                       (loop (+ i 1)))))))))

(define (%vector-start options) (if (pair? options) (car options) 0))
(define (%vector-end v options)
  (if (and (pair? options) (pair? (cdr options))) (car (cdr options)) (vector-length v)))

(define (vector-fill! v x . options)
  (let ((end (%vector-end v options)))
    (let loop ((i (%vector-start options)))
      (if (< i end)
          (begin (vector-set! v i x) (loop (+ i 1)))))))

(define (vector-copy v . options)
  (if (null? options)
      (list->vector (vector->list v))
      (let ((start (%vector-start options)))
        (let loop ((i (- (%vector-end v options) 1)) (acc '()))
          (if (< i start)
              (list->vector acc)
              (loop (- i 1) (cons (vector-ref v i) acc)))))))

;; Copies from[start..end) into to at index at. The ranges may overlap
;; within one vector: the copy runs in the direction that reads each
;; element before it is overwritten.
(define (vector-copy! to at from . options)
  (let ((start (%vector-start options)) (end (%vector-end from options)))
    (if (<= at start)
        (let loop ((i start) (j at))
          (if (< i end)
              (begin (vector-set! to j (vector-ref from i)) (loop (+ i 1) (+ j 1)))))
        (let loop ((i (- end 1)) (j (+ at (- end start 1))))
          (if (>= i start)
              (begin (vector-set! to j (vector-ref from i)) (loop (- i 1) (- j 1))))))))

(define (vector-append . vs)
  (let ((total (apply + (map vector-length vs))))
    (let ((result (make-vector total #f)))
      (let loop ((vs vs) (at 0))
        (if (pair? vs)
            (begin (vector-copy! result at (car vs))
                   (loop (cdr vs) (+ at (vector-length (car vs)))))
            result)))))

(define (vector-grow v n)
  (let ((result (make-vector n #f)))
    (vector-copy! result 0 v)
    result))

(define (vector-binary-search v value compare)
  (let loop ((low 0) (high (- (vector-length v) 1)))
    (if (> low high)
        #f
        (let ((middle (quotient (+ low high) 2)))
          (let ((c (compare (vector-ref v middle) value)))
            (cond ((zero? c) middle)
                  ((negative? c) (loop (+ middle 1) high))
                  (else (loop low (- middle 1)))))))))
