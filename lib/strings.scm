;;; strings.scm: string procedures beyond the builtins, as R7RS and SRFI-13
;;; (and guile, MIT Scheme for string-search and string-pad-left) define
;;; them. Needs no other library file.
;;;
;;; Defines:
;;;   string<? string>? string<=? string>=?, string-ci=? string-ci<?
;;;   string-ci>? string-ci<=? string-ci>=?, string-downcase string-upcase,
;;;   (string-index s char-or-pred [start end]), (string-search pattern s
;;;   [start]), (string-contains s pattern [start]), string-prefix?
;;;   string-suffix? string-null?, (string-split s separator),
;;;   (string-join list [delimiter [grammar]]), string-concatenate,
;;;   (string-trim s [char-or-pred]) string-trim-right string-trim-both,
;;;   (string-pad-left s n [char]) string-pad string-pad-right,
;;;   (string->list s [start end]) list->string, string-map string-for-each,
;;;   (string-assoc key alist).
;;;
;;; Within the dialect:
;;; - A character is a string of one byte: string->list gives one-byte
;;;   strings, list->string takes strings (of any length) and joins them.
;;; - Comparisons are by byte value, 0 to 255; the -ci forms and the case
;;;   conversions change only the ASCII letters.
;;; - string-index, string-search and string-contains give an index or #f.
;;; - The comparisons take two or more strings; string-map and
;;;   string-for-each take one, and string-prefix?, string-suffix?, the
;;;   trims and the pads no range of indexes.
;;; - Joining n pieces of total length L takes time and memory of order
;;;   L log n: the builtin string-append joins two strings, so pieces are
;;;   joined pairwise, level by level.
;;;
;;; Every name here is an ordinary global: a later define of the same name
;;; wins for the code that follows it, while the library's own procedures
;;; keep the definitions they were made with. Names beginning with % are
;;; internal helpers.

;; One string of all the strings of a list, joined pairwise level by level.
(define (string-concatenate pieces)
  (let level ((pieces pieces))
    (cond ((null? pieces) "")
          ((null? (cdr pieces)) (car pieces))
          (else
           (level (let pair-up ((l pieces) (acc '()))
                    (cond ((null? l) (reverse acc))
                          ((null? (cdr l)) (reverse (cons (car l) acc)))
                          (else (pair-up (cdr (cdr l))
                                         (cons (string-append (car l) (car (cdr l))) acc))))))))))

(define (%byte s i) (char->integer (string-ref s i)))

;; -1, 0 or 1 as a is below, equal to or above b, byte by byte through
;; map-byte (the identity, or a byte's lower case).
(define (%string-compare a b map-byte)
  (let ((la (string-length a)) (lb (string-length b)))
    (let loop ((i 0))
      (cond ((= i la) (if (= i lb) 0 -1))
            ((= i lb) 1)
            (else
             (let ((x (map-byte (%byte a i))) (y (map-byte (%byte b i))))
               (cond ((< x y) -1)
                     ((> x y) 1)
                     (else (loop (+ i 1))))))))))

(define (%same-byte x) x)
(define (%lower-byte x) (if (and (>= x 65) (<= x 90)) (+ x 32) x))
(define (%upper-byte x) (if (and (>= x 97) (<= x 122)) (- x 32) x))

;; A comparison of two or more strings: ok? holds for the result of each
;; neighbouring pair.
(define (%string-chain ok? map-byte)
  (lambda (a b . more)
    (let loop ((a a) (b b) (more more))
      (cond ((not (ok? (%string-compare a b map-byte))) #f)
            ((null? more) #t)
            (else (loop b (car more) (cdr more)))))))

(define string<? (%string-chain negative? %same-byte))
(define string>? (%string-chain positive? %same-byte))
(define string<=? (%string-chain (lambda (c) (<= c 0)) %same-byte))
(define string>=? (%string-chain (lambda (c) (>= c 0)) %same-byte))
(define string-ci=? (%string-chain zero? %lower-byte))
(define string-ci<? (%string-chain negative? %lower-byte))
(define string-ci>? (%string-chain positive? %lower-byte))
(define string-ci<=? (%string-chain (lambda (c) (<= c 0)) %lower-byte))
(define string-ci>=? (%string-chain (lambda (c) (>= c 0)) %lower-byte))

;; s with every byte passed through map-byte: runs of bytes that stay are
;; taken whole with substring, so plain text costs few pieces.
(define (%string-map-bytes s map-byte)
  (let ((n (string-length s)))
    (let loop ((i 0) (start 0) (pieces '()))
      (cond ((= i n)
             (string-concatenate (reverse (cons (substring s start n) pieces))))
            ((= (map-byte (%byte s i)) (%byte s i)) (loop (+ i 1) start pieces))
            (else
             (loop (+ i 1) (+ i 1)
                   (cons (integer->char (map-byte (%byte s i)))
                         (cons (substring s start i) pieces))))))))

(define (string-downcase s) (%string-map-bytes s %lower-byte))
(define (string-upcase s) (%string-map-bytes s %upper-byte))

;; A test of one character: a one-byte string matches itself, a procedure
;; is called on the character.
(define (%char-test c)
  (if (string? c) (lambda (x) (string=? x c)) c))

;; The optional start and end of a range of s.
(define (%range-start options) (if (pair? options) (car options) 0))
(define (%range-end s options)
  (if (and (pair? options) (pair? (cdr options))) (car (cdr options)) (string-length s)))

(define (string-index s c . options)
  (let ((test (%char-test c)) (end (%range-end s options)))
    (let loop ((i (%range-start options)))
      (cond ((>= i end) #f)
            ((test (string-ref s i)) i)
            (else (loop (+ i 1)))))))

;; The index of the first place at or after start where pattern occurs
;; in s, or #f.
(define (string-search pattern s . options)
  (let ((m (string-length pattern)) (n (string-length s)))
    (let loop ((i (%range-start options)))
      (cond ((> (+ i m) n) #f)
            ((string=? (substring s i (+ i m)) pattern) i)
            (else (loop (+ i 1)))))))

(define (string-contains s pattern . options)
  (string-search pattern s (%range-start options)))

(define (string-null? s) (= (string-length s) 0))

(define (string-prefix? prefix s)
  (and (<= (string-length prefix) (string-length s))
       (string=? (substring s 0 (string-length prefix)) prefix)))

(define (string-suffix? suffix s)
  (let ((m (string-length suffix)) (n (string-length s)))
    (and (<= m n) (string=? (substring s (- n m) n) suffix))))

;; The fields of s between separators (a one-byte string, or a test of
;; one character): n separators give n+1 fields, empty ones included.
(define (string-split s separator)
  (let ((test (%char-test separator)) (n (string-length s)))
    (let loop ((i 0) (start 0) (fields '()))
      (cond ((= i n) (reverse (cons (substring s start n) fields)))
            ((test (string-ref s i))
             (loop (+ i 1) (+ i 1) (cons (substring s start i) fields)))
            (else (loop (+ i 1) start fields))))))

;; The strings of l with delimiter (default " ") between them (grammar
;; infix, the default), after each (suffix) or before each (prefix).
(define (string-join l . options)
  (let ((delimiter (if (pair? options) (car options) " "))
        (grammar (if (and (pair? options) (pair? (cdr options))) (car (cdr options)) 'infix)))
    (let loop ((l (reverse l)) (pieces '()))
      (cond ((null? l) (string-concatenate
                        (if (and (pair? pieces) (not (eqv? grammar 'suffix))
                                 (not (eqv? grammar 'prefix)))
                            (cdr pieces)
                            pieces)))
            ((eqv? grammar 'suffix) (loop (cdr l) (cons (car l) (cons delimiter pieces))))
            (else (loop (cdr l) (cons delimiter (cons (car l) pieces))))))))

(define (%whitespace? c)
  (let ((b (char->integer c)))
    (or (= b 32) (and (>= b 9) (<= b 13)))))

(define (%trim-test options) (if (pair? options) (%char-test (car options)) %whitespace?))

;; The index of the first byte from the left not matching test, or n.
(define (%skip-left s test)
  (let ((n (string-length s)))
    (let loop ((i 0))
      (if (and (< i n) (test (string-ref s i))) (loop (+ i 1)) i))))

;; One past the last byte not matching test, or 0.
(define (%skip-right s test)
  (let loop ((i (string-length s)))
    (if (and (> i 0) (test (string-ref s (- i 1)))) (loop (- i 1)) i)))

(define (string-trim s . options)
  (substring s (%skip-left s (%trim-test options)) (string-length s)))

(define (string-trim-right s . options)
  (substring s 0 (%skip-right s (%trim-test options))))

(define (string-trim-both s . options)
  (let ((test (%trim-test options)))
    (let ((start (%skip-left s test)))
      (substring s start (max start (%skip-right s test))))))

;; n copies of the one-byte string c, by doubling.
(define (%string-repeat c n)
  (let loop ((n n) (unit c) (acc ""))
    (cond ((<= n 0) acc)
          ((odd? n) (loop (quotient n 2) (string-append unit unit) (string-append acc unit)))
          (else (loop (quotient n 2) (string-append unit unit) acc)))))

;; s made n bytes long: padded on the left with c (default space), or
;; cut to its last n bytes.
(define (string-pad-left s n . options)
  (let ((len (string-length s)))
    (if (>= len n)
        (substring s (- len n) len)
        (string-append (%string-repeat (if (pair? options) (car options) " ") (- n len)) s))))

(define string-pad string-pad-left)

;; Padded on the right, or cut to its first n bytes.
(define (string-pad-right s n . options)
  (let ((len (string-length s)))
    (if (>= len n)
        (substring s 0 n)
        (string-append s (%string-repeat (if (pair? options) (car options) " ") (- n len))))))

(define (string->list s . options)
  (let ((start (%range-start options)))
    (let loop ((i (- (%range-end s options) 1)) (acc '()))
      (if (< i start) acc (loop (- i 1) (cons (string-ref s i) acc))))))

(define (list->string l) (string-concatenate l))

;; The strings that f gives for each character of s, joined.
(define (string-map f s) (string-concatenate (map f (string->list s))))

(define (string-for-each f s) (for-each f (string->list s)))

;; The first pair of alist whose car is a string with the bytes of key.
(define (string-assoc key alist)
  (let loop ((l alist))
    (cond ((not (pair? l)) #f)
          ((and (string? (car (car l))) (string=? key (car (car l)))) (car l))
          (else (loop (cdr l))))))
